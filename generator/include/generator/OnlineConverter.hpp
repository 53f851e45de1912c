#pragma once

#include "generator/ModelGenerator.hpp"

namespace quelto::plugins::ethercat::modelFileGenerator {

// Builds the bus from a scan of the live bus. The scan is not part of this
// build yet: convert() raises AppException.
class OnlineConverter : public AbstractConverter {
public:
    using AbstractConverter::AbstractConverter;
    Json::Value convert() override;
};

}  // namespace quelto::plugins::ethercat::modelFileGenerator
