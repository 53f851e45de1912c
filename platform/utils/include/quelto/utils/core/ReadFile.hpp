#pragma once

// Reading a whole input file (a model file, a template, an ENI file) with a
// bound, so that a device or pipe without end is refused instead of read
// until memory runs out.

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quelto::utils::core {

// The largest input file that is read by default: a model file or a
// template. A decoded document takes many times its text in memory, so the
// bound keeps a run within a second and a few hundred MiB.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{16} << 20;

// An input longer than its limit; what() reads "larger than <limit>".
class FileTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole content of a file, pipe or device. Throws std::system_error with
// the errno of a failed open or read (EISDIR for a directory), FileTooLarge
// when there are more than `limit` bytes.
std::string readWholeFile(const std::filesystem::path& path, std::size_t limit = kMaxInputFileBytes);

}  // namespace quelto::utils::core
