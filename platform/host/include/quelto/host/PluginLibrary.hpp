#pragma once

#include <string>

namespace quelto::host {

// A plug-in shared library, loaded for the object's lifetime. Loading runs the
// library's static initialisation, which registers its skills.
class PluginLibrary {
public:
    // Throws std::runtime_error "cannot load plug-in "<path>": <reason>"; a
    // file that is no whole shared object of this machine's kind (cut short,
    // say) is refused before the loader maps it, as a "damaged shared object".
    explicit PluginLibrary(const std::string& path);
    PluginLibrary(PluginLibrary&& other) noexcept;
    PluginLibrary& operator=(PluginLibrary&&) = delete;
    ~PluginLibrary();

    const std::string& path() const noexcept { return path_; }
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const noexcept;

private:
    std::string path_;
    void* handle_;
};

}  // namespace quelto::host
