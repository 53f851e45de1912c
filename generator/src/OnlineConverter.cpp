/*
 * Ends an online run with an exception, before ModelGenerator searches for the placeholder or
 * writes any output.
 */
#include "generator/OnlineConverter.hpp"

#include "generator/AppException.hpp"

namespace quelto::plugins::ethercat::modelFileGenerator {

Json::Value OnlineConverter::convert() {
    throw AppException("Online mode needs the live-bus scan, which this build does not include");
}

}  // namespace quelto::plugins::ethercat::modelFileGenerator
