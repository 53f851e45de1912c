/*
 * Owns one library opened with dlopen: construction either yields a loaded library or throws, and
 * destruction closes it.
 */
#include "quelto/host/PluginLibrary.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace quelto::host {

// RTLD_NOW resolves undefined functions at load, so a missing one fails here and not at its first
// call.
PluginLibrary::PluginLibrary(const std::string& path) : path_(path), handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        throw std::runtime_error(
            fmt::format("cannot load plug-in \"{}\": {}", path, reason ? reason : "unknown reason"));
    }
}

// Leaves null in the source, so the handle is closed once.
PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* PluginLibrary::symbol(const char* name) const noexcept { return dlsym(handle_, name); }

}  // namespace quelto::host
