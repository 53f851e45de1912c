/*
 * Reads a file, pipe or device to its end into one string, and gives up once the input exceeds the
 * limit. A regular file's size is checked before reading, and the bytes are counted again as they
 * arrive, since a file can grow and a pipe has no size to check.
 */
#include "quelto/utils/core/ReadFile.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace quelto::utils::core {

namespace {

[[noreturn]] void throwErrno(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// Picks the largest unit that divides evenly: 2048 gives "2 KiB", 1536 gives "1536 bytes".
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

    // Read in pieces and joined at the end: refusing an endless input takes
    // no more memory than the limit; a regular file is read in one piece.
    std::vector<std::string> pieces;
    std::size_t total = 0;
    for (bool end = false; !end;) {
        // The extra byte leaves room for the read that returns 0, so a file of 100 bytes ends
        // within its first piece of 101.
        const std::size_t size = pieces.empty() && S_ISREG(status.st_mode)
                                     ? static_cast<std::size_t>(status.st_size) + 1
                                     : std::size_t{1} << 20;
        // One byte past the limit proves an input too large: with a limit of 3 MiB, an endless
        // pipe fills three pieces of 1 MiB, then one of a single byte.
        std::string& piece = pieces.emplace_back(std::min(size, limit + 1 - total), '\0');
        std::size_t filled = 0;
        // A read may return less than asked for, as pipes often do.
        while (filled < piece.size()) {
            const ssize_t n = ::read(fd, piece.data() + filled, piece.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwErrno(errno, path);
            if (n == 0) {
                end = true;
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        piece.resize(filled);
        total += filled;
        if (total > limit) tooLarge();
    }
    if (pieces.size() == 1) return std::move(pieces.front());
    std::string text;
    text.reserve(total);
    // The exchange empties each piece as it is appended, releasing its memory early.
    for (auto& piece : pieces) text += std::exchange(piece, {});
    return text;
}

}  // namespace quelto::utils::core
