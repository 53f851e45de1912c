#include "quelto/utils/core/ReadFile.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quelto::utils::core {

namespace {

[[noreturn]] void throwErrno(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

std::string sizeText(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

std::string readWholeFile(const std::filesystem::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno, path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) throwErrno(errno, path);
    if (S_ISDIR(status.st_mode)) throwErrno(EISDIR, path);
    const auto tooLarge = [&] { throw FileTooLarge("larger than " + sizeText(limit)); };
    if (S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) > limit) tooLarge();

    std::string text;
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (text.size() > limit) tooLarge();
            text.resize(std::min(std::max<std::size_t>(2 * text.size(), 64 * 1024), limit + 1));
        }
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno(errno, path);
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit) tooLarge();
    text.resize(used);
    return text;
}

}  // namespace quelto::utils::core
