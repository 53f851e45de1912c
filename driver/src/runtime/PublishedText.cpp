#include "PublishedText.hpp"

#include <functional>
#include <mutex>
#include <set>

namespace quelto::plugins::ethercat {

namespace {

// The texts live as long as the code that publishes them, so as long as any
// record that refers to one.
struct Texts {
    std::mutex mutex;
    std::set<std::string, std::less<>> set;
};

Texts& texts()
{
    static Texts all;
    return all;
}

const std::string& emptyText() noexcept
{
    static const std::string empty;
    return empty;
}

} // namespace

PublishedText::PublishedText() noexcept : text_(&emptyText()) {}

PublishedText::PublishedText(std::string_view text) : text_(&emptyText())
{
    if (text.empty()) {
        return;
    }
    Texts& all = texts();
    const std::lock_guard lock(all.mutex);
    auto found = all.set.find(text);
    if (found == all.set.end()) {
        found = all.set.emplace(text).first;
    }
    text_ = &*found;
}

} // namespace quelto::plugins::ethercat
