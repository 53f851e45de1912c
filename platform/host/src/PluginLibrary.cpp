/*
 * Loads a plug-in with dlopen, looks up its symbols and closes it when the owning object ends.
 * Before the loader sees the file, its ELF headers are compared with the file's size and with the
 * running program's own header, so that a truncated or foreign file ends in an exception with a
 * readable reason. Both kinds of failure leave the constructor as std::runtime_error.
 */
#include "quelto/host/PluginLibrary.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fmt/format.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quelto::host {

namespace {

// The first `size` bytes of a file, or fewer where it is shorter.
std::string head(const char* path, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A short file puts the stream in its fail state, but gcount still tells the bytes delivered;
    // it is 0 when the file could not be opened.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Why the file is no whole shared object of this machine's kind (the loader
// maps it and would fault on what lies beyond its end), or nothing. A file
// that cannot be opened is left to the loader's own message.
std::optional<std::string> damage(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    const std::string header = head(path.c_str(), sizeof(ElfW(Ehdr)));
    const std::string own = head("/proc/self/exe", sizeof(ElfW(Ehdr)));
    if (header.size() < SELFMAG || header.compare(0, SELFMAG, ELFMAG) != 0) return "not a shared object (no ELF header)";
    if (header.size() < sizeof(ElfW(Ehdr))) return fmt::format("cut short: {} bytes, within the ELF header", size);
    ElfW(Ehdr) elf, self;
    std::memcpy(&elf, header.data(), sizeof elf);
    // If the program's own header could not be read whole, the comparison is skipped rather than
    // the plug-in refused.
    if (own.size() == sizeof self) {
        std::memcpy(&self, own.data(), sizeof self);
        if (elf.e_ident[EI_CLASS] != self.e_ident[EI_CLASS] || elf.e_ident[EI_DATA] != self.e_ident[EI_DATA] ||
            elf.e_machine != self.e_machine)
            return "built for another kind of machine";
    }
    if (elf.e_type != ET_DYN) return "an ELF file, but not a shared object";
    // Compares without forming offset + length, which could wrap around for a corrupt header. With
    // size 1000, offset 900 leaves 100 bytes, so a length of 200 is beyond the end.
    const auto beyond = [&](std::uint64_t offset, std::uint64_t length) {
        return offset > size || length > size - offset;
    };
    if (elf.e_phentsize != sizeof(ElfW(Phdr)) || beyond(elf.e_phoff, std::uint64_t{elf.e_phnum} * elf.e_phentsize))
        return fmt::format("cut short: {} bytes, within its program headers", size);
    if (elf.e_shnum != 0 && beyond(elf.e_shoff, std::uint64_t{elf.e_shnum} * elf.e_shentsize))
        return fmt::format("cut short: {} bytes, within its section headers", size);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(elf.e_phoff));
    for (unsigned i = 0; i < elf.e_phnum; ++i) {
        ElfW(Phdr) segment;
        if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return "its program headers cannot be read";
        if (segment.p_type == PT_LOAD && beyond(segment.p_offset, segment.p_filesz))
            return fmt::format("cut short: {} bytes, within its segment {}", size, i);
    }
    return std::nullopt;
}

void* open(const std::string& path) {
    if (const auto reason = damage(path))
        throw std::runtime_error(fmt::format("cannot load plug-in \"{}\": damaged shared object: {}", path, *reason));
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the plug-in's symbols from resolving those of libraries loaded later.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : path_(path), handle_(open(path)) {
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        throw std::runtime_error(
            fmt::format("cannot load plug-in \"{}\": {}", path, reason ? reason : "unknown reason"));
    }
}

// Leaves the source with a null handle, so its destructor does not close the library that now
// belongs to this object.
PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* PluginLibrary::symbol(const char* name) const noexcept { return dlsym(handle_, name); }

}  // namespace quelto::host
