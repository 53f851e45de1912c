// Any bytes as an ENI file: converted or refused with an exception.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "generator/CommandLine.hpp"
#include "generator/EniXmlConverter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quelto::plugins::ethercat::modelFileGenerator::EniXmlConverter;
    // The converter reads a file: one per process, removed at its end.
    static const struct Scratch {
        std::string path = "/tmp/quelto-eni-fuzz-" + std::to_string(::getpid()) + ".xml";
        ~Scratch() { std::remove(path.c_str()); }
    } scratch;
    const std::string& path = scratch.path;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    try {
        EniXmlConverter(parseCommandLine({"gen", "-b", "eth0", "-e", path})).convert();
    } catch (const std::exception&) {
        // refused, with a message
    }
    return 0;
}
