/*
 * Turns the command line into an Options value and supplies the help text. parseOptions goes
 * through the arguments once from left to right and throws at the first fault, leaving all
 * printing to its caller. A period goes through parsePeriod, which borrows the JSON decoder's
 * reading of durations.
 */
#include "quelto/host/Options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "quelto/utils/json/Decoder.hpp"

namespace quelto::host {

namespace {

namespace decoder = utils::json::decoder;

// A period: nanoseconds, or a number with a unit ("500us", "2ms"), as in model files.
Duration parsePeriod(std::string_view text) {
    // Digits alone become a JSON number, counted in nanoseconds; anything else becomes a string,
    // which must carry its unit. So "500000" and "500us" mean the same period.
    decoder::Value value = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos
                               ? decoder::Value(decoder::Location(), decoder::Value::NumberText{std::string(text)})
                               : decoder::Value(decoder::Location(), std::string(text));
    std::chrono::nanoseconds period;
    try {
        period = value.toTimeDurationInternal(std::chrono::nanoseconds(1));
    } catch (const std::exception& error) {
        throw std::runtime_error(fmt::format("--period: {}", error.what()));
    }
    // Makes the conversion below exact: "300" passes, while "250" leaves a remainder of 50 ns and
    // is refused rather than rounded.
    if (period <= std::chrono::nanoseconds(0) || period % Duration(1) != std::chrono::nanoseconds(0))
        throw std::runtime_error(fmt::format("--period: {} must be a positive multiple of 100 ns", text));
    return std::chrono::duration_cast<Duration>(period);
}

}  // namespace

std::string usage() {
    return "usage: QueltoHost --plugin <lib.so> [--plugin <lib.so> ...] --model <file>\n"
           "                  [--period <duration>] [--watch] [--cycles <n>] [--list]\n"
           "  --plugin   a plug-in library to load (repeatable)\n"
           "  --model    the model file to run\n"
           "  --period   period of every task: nanoseconds or e.g. \"500us\", \"2ms\" (default 1ms)\n"
           "  --watch    print attributes of the elements whenever they change\n"
           "  --cycles   stop after n operational runs of each task (default: run until SIGINT/SIGTERM)\n"
           "  --list     build and realize the model, print every attribute of every element with its\n"
           "             data type, access and current value, and exit without preparing anything\n"
           "Standard input takes writes of data-point values: <element path> = <value>\n";
}

// Repeated --plugin options add up in their order; for the other options with a value the last one
// counts.
Options parseOptions(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto next = [&]() -> std::string_view {
            if (i + 1 >= argc) throw std::runtime_error(fmt::format("{} needs a value", arg));
            // Advances the loop's own index, so the value is not read as an option afterwards.
            return argv[++i];
        };
        if (arg == "--plugin") {
            options.plugins.emplace_back(next());
        } else if (arg == "--model") {
            options.model = next();
        } else if (arg == "--period") {
            options.period = parsePeriod(next());
        } else if (arg == "--watch") {
            options.watch = true;
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--cycles") {
            std::string_view text = next();
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), options.cycles);
            // The end check refuses trailing text such as "10x", and error covers numbers too
            // large for 64 bits. Zero is refused because in Options it stands for running without
            // a limit.
            if (error != std::errc() || end != text.data() + text.size() || options.cycles == 0)
                throw std::runtime_error(fmt::format("--cycles: \"{}\" is not a positive whole number", text));
        } else if (arg == "--help" || arg == "-h") {
            // Returns at once, so help works without --model and later arguments are not checked.
            options.help = true;
            return options;
        } else {
            throw std::runtime_error(fmt::format("unknown option \"{}\"", arg));
        }
    }
    if (options.model.empty()) throw std::runtime_error("--model is required");
    return options;
}

}  // namespace quelto::host
