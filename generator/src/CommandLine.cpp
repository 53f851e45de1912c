/*
 * Turns the argument list into a RunConfiguration and produces the help text. Every lookup goes
 * through findOption, which tries the aliases of an option with each prefix; parseCommandLine then
 * fills in defaults and checks the rules that tie options together. Help is tested first, so it
 * works without the mandatory bus interface. Bad input ends in an exception, so a returned
 * configuration has passed the checks of its mode.
 */
#include "generator/CommandLine.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <unordered_set>

#include "generator/AppException.hpp"

using namespace commandLine;

// The order matters twice: findOption tries the prefixes in this order, and the usage line is
// printed with the first one.
const std::vector<std::string>& commandLine::optionPrefixes() {
    static const std::vector<std::string> prefixes{"-", "--", "/"};
    return prefixes;
}

// Prefix order comes before position: with "--x" ahead of "-x" in the list, "-x" is found, as "-"
// is tried first. The match is exact, including case. The iterator points into the caller's
// vector, which must stay alive and unchanged while it is used.
std::vector<std::string>::const_iterator findOption(const std::vector<std::string>& arguments,
                                                    std::string_view spec) {
    const auto aliases = splitString(spec, kOptionNameSeparators);
    for (const auto& prefix : optionPrefixes()) {
        for (const auto& alias : aliases) {
            const std::string candidate = prefix + alias;
            const auto found = std::find(arguments.begin(), arguments.end(), candidate);
            if (found != arguments.end()) return found;
        }
    }
    return arguments.end();
}

namespace {

// The argument after the option, when the option is found and not last.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments, std::string_view spec) {
    const auto found = findOption(arguments, spec);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

bool hasOption(const std::vector<std::string>& arguments, std::string_view spec) {
    return findOption(arguments, spec) != arguments.end();
}

// A spec with a single alias has no space; find then gives npos and substr keeps the whole spec.
std::string_view firstAlias(std::string_view spec) { return spec.substr(0, spec.find(' ')); }

}  // namespace

RunConfiguration parseCommandLine(const std::vector<std::string>& arguments) {
    RunConfiguration config;
    if (hasOption(arguments, kHelp)) throw ShowHelpException(buildUsageText(applicationName(arguments)));

    const auto busInterface = optionValue(arguments, kBusInterface);
    if (!busInterface) throw ConfigException("The name of the CoE bus interface is not specified");
    config.busInterface_ = *busInterface;
    // An option that is absent or stands last has no value, and both cases fall back to the
    // default.
    config.inputFile_ = optionValue(arguments, kInputFile).value_or(std::string(kDefaultInputFile));
    config.outputFile_ = optionValue(arguments, kOutputFile).value_or(std::string(kDefaultOutputFile));
    config.eniFile_ = optionValue(arguments, kEniFile).value_or(std::string(kDefaultEniFile));

    // Kept as an optional so that online mode can tell a missing name from a given one. Offline, a
    // missing name is no error: the ENI converter then reads the name from the XML.
    const auto busName = optionValue(arguments, kBusName);
    if (busName) config.busName_ = *busName;

    if (const auto mode = optionValue(arguments, kMode)) {
        if (*mode == "online")
            config.collectionMode_ = Mode::Online;
        else if (*mode == "offline")
            config.collectionMode_ = Mode::Offline;
        else
            throw ConfigException("The mode could either be online or offline");
    }
    config.verbose_ = hasOption(arguments, kVerbose);

    // Input and output are compared with the ENI file but not with each other, since both may name
    // the same JSON file. With a.json, a.json and b.xml both checks pass; with b.xml as the
    // output, the second one fails.
    if (config.collectionMode_ == Mode::Offline) {
        const std::string templateAndEni[] = {config.inputFile_, config.eniFile_};
        const std::string outputAndEni[] = {config.outputFile_, config.eniFile_};
        if (!pathsAreUnique(templateAndEni) || !pathsAreUnique(outputAndEni))
            throw ConfigException("All mandatory file paths in the command line must be unique");
    } else {
        // Asks for the option itself, because eniFile_ already holds the default path and so can't
        // show whether the user gave one.
        if (hasOption(arguments, kEniFile))
            std::cerr << "WARNING: ENI file is specified with online mode. The ENI file will be ignored." << std::endl;
        if (!busName) throw ConfigException("missing EtherCAT Bus name");
    }
    return config;
}

// Equal files collapse to one set element, so a smaller set means a duplicate. For an existing
// x.json, "x.json" and "./x.json" count as the same. The weak form also accepts a path whose last
// parts do not exist yet, such as a new output file.
bool pathsAreUnique(std::span<const std::string> paths) {
    std::unordered_set<std::string> canonical;
    for (const auto& path : paths) canonical.insert(std::filesystem::weakly_canonical(path).string());
    return canonical.size() == paths.size();
}

std::string applicationName(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::string(kDefaultApplicationName);
    std::string_view path = arguments.front();
    // A drive prefix may stand without any separator: "C:tool.exe" must give "tool.exe", which the
    // separator search below can't do alone.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        path.remove_prefix(2);
    const auto separator = path.find_last_of("\\/");
    return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string buildUsageText(std::string_view application) {
    struct Line {
        std::string_view spec;
        std::string_view label;
        std::string_view defaultValue;
    };
    static constexpr Line lines[] = {
        {kHelp, "output of this help text:             ", {}},
        {kInputFile, "path to the input JSON file:          ", kDefaultInputFile},
        {kOutputFile, "path to the output JSON file:         ", kDefaultOutputFile},
        {kEniFile, "path to the ENI XML file:             ", kDefaultEniFile},
        {kBusInterface, "name of the CoE bus interface:        ", {}},
        {kMode, "mode for data collection:             ", "offline"},
        {kBusName, "name of the CoE bus:                  ", {}},
        {kVerbose, "verbose:                              ", {}},
    };
    const std::string& prefix = optionPrefixes().front();
    std::ostringstream text;
    text << "\nUsage: " << application;
    text << " [" << prefix << firstAlias(kInputFile) << " <input JSON file>]";
    text << " [" << prefix << firstAlias(kOutputFile) << " <output JSON file>]";
    text << " [" << prefix << firstAlias(kEniFile) << " <ENI XML file>]";
    text << " " << prefix << firstAlias(kBusInterface) << " <CoE bus interface>";
    text << " " << prefix << firstAlias(kMode) << " <online|offline>";
    text << " " << prefix << firstAlias(kBusName) << " <CoE bus name>";
    text << " " << prefix << firstAlias(kVerbose);
    text << "\n\nValid prefixes for the name of the command line option:";
    for (const auto& p : optionPrefixes()) text << "   " << p;
    text << "\n\nValid names (aliases) for various command line options and their default values (if any):";
    for (const auto& line : lines) {
        text << "\n   " << line.label;
        // Aliases are listed without a prefix, since each valid prefix was printed once above.
        for (const auto& alias : splitString(line.spec, " ")) text << '\t' << alias;
        if (!line.defaultValue.empty()) text << "\t\t\"" << line.defaultValue << '"';
    }
    text << "\n\nThe input JSON file and the output JSON file can be the same file.\n";
    return text.str();
}
