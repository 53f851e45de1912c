#pragma once

// The generator's command line: options looked up by any alias and prefix,
// the run configuration they give, and the usage text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class Mode : std::int32_t { Online = 0, Offline = 1 };

class RunConfiguration {
public:
    const std::string& inputFile() const { return inputFile_; }
    const std::string& outputFile() const { return outputFile_; }
    const std::string& eniFile() const { return eniFile_; }
    const std::string& busInterface() const { return busInterface_; }
    const std::string& busName() const { return busName_; }
    Mode collectionMode() const { return collectionMode_; }
    bool verbose() const { return verbose_; }

private:
    friend RunConfiguration parseCommandLine(const std::vector<std::string>& arguments);

    std::string inputFile_;
    std::string outputFile_;
    std::string eniFile_;
    std::string busInterface_;
    std::string busName_;
    Mode collectionMode_ = Mode::Offline;
    bool verbose_ = false;
};

namespace commandLine {
inline constexpr std::string_view kHelp = "? h help";
inline constexpr std::string_view kInputFile = "i in input";
inline constexpr std::string_view kOutputFile = "o out output";
inline constexpr std::string_view kEniFile = "e eni enixml";
inline constexpr std::string_view kBusInterface = "b bus busiface";
inline constexpr std::string_view kMode = "m mode mode";
inline constexpr std::string_view kBusName = "n name busname";
inline constexpr std::string_view kVerbose = "v ver verbose";
inline constexpr std::string_view kOptionNameSeparators = " ,;:";
inline constexpr std::string_view kDefaultInputFile = "model-template.json";
inline constexpr std::string_view kDefaultOutputFile = "model.json";
inline constexpr std::string_view kDefaultEniFile = "ENI.xml";
inline constexpr std::string_view kDefaultApplicationName = "%ThisApp%";
const std::vector<std::string>& optionPrefixes();
}  // namespace commandLine

// Raises ShowHelpException, ConfigException or std::filesystem::filesystem_error.
RunConfiguration parseCommandLine(const std::vector<std::string>& arguments);

// The first occurrence of the first candidate (prefix + alias, prefixes outer,
// aliases inner) that occurs anywhere, or the end.
std::vector<std::string>::const_iterator findOption(const std::vector<std::string>& arguments,
                                                    std::string_view spec);

// True when no two paths have the same weakly canonical form.
bool pathsAreUnique(std::span<const std::string> paths);

std::string applicationName(const std::vector<std::string>& arguments);
std::string buildUsageText(std::string_view applicationName);
