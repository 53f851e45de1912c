// Any bytes as the generator's arguments, separated by NUL bytes:
// a run configuration whose mandatory paths differ, or one of the documented
// exceptions.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "generator/AppException.hpp"
#include "generator/CommandLine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"QueltoEtherCATModelGenerator", ""};
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    try {
        const RunConfiguration config = parseCommandLine(arguments);
        if (config.busInterface().empty() && findOption(arguments, commandLine::kBusInterface) == arguments.end())
            std::abort();
        if (config.collectionMode() == Mode::Offline) {
            const std::string pairs[][2] = {{config.inputFile(), config.eniFile()},
                                            {config.outputFile(), config.eniFile()}};
            for (const auto& pair : pairs)
                if (!pathsAreUnique(pair)) std::abort();
        } else if (config.busName().empty() && findOption(arguments, commandLine::kBusName) == arguments.end()) {
            std::abort();
        }
    } catch (const AppException&) {  // the usage text or a refused command line
    } catch (const std::filesystem::filesystem_error&) {
    }
    return 0;
}
