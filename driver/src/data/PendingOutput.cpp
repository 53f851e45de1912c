#include "PendingOutput.hpp"

namespace quelto::plugins::ethercat::detail {

std::uint64_t takeWriteTagBlock() noexcept
{
    // Tag 0 is the one an empty cell holds.
    static constinit std::atomic<std::uint64_t> next{1};
    return next.fetch_add(kWriteTagBlock, std::memory_order_relaxed);
}

} // namespace quelto::plugins::ethercat::detail
