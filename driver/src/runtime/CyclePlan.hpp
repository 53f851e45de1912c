#pragma once

#include <quelto/Time.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quelto::plugins::ethercat {

class AbstractDataHandler;
class Device;
class Entry;

// The cycle's flat view of a bus's entries: where each value lies in the
// process image and in the bus's block, grouped by kind so that a cycle
// chooses each kind's code once instead of calling a handler per entry.
// Built at the realisation; the worker gives it the entries' image addresses
// whenever it places them, which is only while the bus is not in Op, and
// the cycle walks it only in Op.
class CyclePlan {
public:
    // Every entry of the devices, their own then their modules', in the
    // devices' order; those with write access also as outputs.
    void build(const std::vector<std::shared_ptr<Device>>& devices);
    // Takes every entry's dataAddress.
    void placeEntries() noexcept;

    // Encodes every pending output and commits its write time.
    void encodeOutputs(TimePoint time) const;
    // Decodes every entry's value into its record in version, the bytes of a
    // new version of the bus's block, changed at time.
    void decodeInputs(TimePoint time, std::byte* version) const noexcept;

private:
    struct Input {
        const std::uint8_t* address;
        std::uint32_t record;
        std::uint16_t bitOffset;
    };
    struct Output {
        std::uint8_t* address;
        AbstractDataHandler* handler;
        std::uint16_t bitOffset;
    };
    // The items [begin, end) of one kind.
    struct Run {
        std::size_t kind;
        std::size_t begin;
        std::size_t end;
    };
    template <typename Item>
    struct Group {
        std::vector<Item> items;
        std::vector<const Entry*> entries; // the entry of each item
        std::vector<Run> runs;
    };

    template <typename Item>
    static void sortByKind(Group<Item>& group, const std::vector<std::size_t>& kinds);
    template <typename Item>
    static void placeGroup(Group<Item>& group) noexcept;

    Group<Input> inputs_;
    Group<Output> outputs_;
};

} // namespace quelto::plugins::ethercat
