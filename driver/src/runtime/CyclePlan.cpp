/*
 * Flattens a bus's entries into arrays sorted by kind, so that one type dispatch serves a whole
 * run of items. build collects and sorts them, placeEntries refreshes their image addresses, and
 * encodeOutputs and decodeInputs rely on both having run. The plan holds plain pointers to entries
 * and handlers, so these must outlive its use.
 */
#include "CyclePlan.hpp"

#include "DataHandler.hpp"
#include "Device.hpp"
#include "Entry.hpp"

#include <new>

namespace quelto::plugins::ethercat {

// Makes one pass over the items per kind, which keeps their order within a kind; kinds needs one
// element per item. Kinds {2, 0, 2} put items 0, 1, 2 in the order 1, 0, 2, with runs {0, 0, 1}
// and {2, 1, 3}. A kind without items gets no run.
template <typename Item>
void CyclePlan::sortByKind(Group<Item>& group, const std::vector<std::size_t>& kinds)
{
    Group<Item> sorted;
    for (std::size_t kind = 0; kind < kValueKindCount; ++kind) {
        const std::size_t begin = sorted.items.size();
        for (std::size_t i = 0; i < group.items.size(); ++i) {
            if (kinds[i] == kind) {
                sorted.items.push_back(group.items[i]);
                sorted.entries.push_back(group.entries[i]);
            }
        }
        if (sorted.items.size() > begin) {
            sorted.runs.push_back({kind, begin, sorted.items.size()});
        }
    }
    group = std::move(sorted);
}

// Works by index, so items and entries must stay in step, as sortByKind keeps them.
template <typename Item>
void CyclePlan::placeGroup(Group<Item>& group) noexcept
{
    for (std::size_t i = 0; i < group.items.size(); ++i) {
        group.items[i].address = group.entries[i]->dataAddress;
    }
}

void CyclePlan::build(const std::vector<std::shared_ptr<Device>>& devices)
{
    Group<Input> inputs;
    Group<Output> outputs;
    std::vector<std::size_t> inputKinds;
    std::vector<std::size_t> outputKinds;
    for (const auto& device : devices) {
        for (const auto& entry : device->cycleEntries) {
            AbstractDataHandler& handler = *entry->handler;
            const std::size_t kind = handler.kindIndex();
            // The cast holds only if kindIndex names the handler's actual type; the cast in
            // encodeOutputs rests on the same rule.
            const auto record = visitValueKind(kind, [&]<typename T, unsigned N>(ValueKind<T, N>) {
                return static_cast<BasicDataHandler<T, N>&>(handler).valueRecordHandle.offset();
            });
            // The address is only what the entry holds now; placeEntries replaces it after the
            // image is mapped.
            inputs.items.push_back({entry->dataAddress, static_cast<std::uint32_t>(record), entry->bitOffset});
            inputs.entries.push_back(entry.get());
            inputKinds.push_back(kind);
            if (skill::DataPoint::canWrite(entry->accessFlags)) {
                outputs.items.push_back({entry->dataAddress, &handler, entry->bitOffset});
                outputs.entries.push_back(entry.get());
                outputKinds.push_back(kind);
            }
        }
    }
    sortByKind(inputs, inputKinds);
    sortByKind(outputs, outputKinds);
    inputs_ = std::move(inputs);
    outputs_ = std::move(outputs);
}

void CyclePlan::placeEntries() noexcept
{
    placeGroup(inputs_);
    placeGroup(outputs_);
}

void CyclePlan::encodeOutputs(TimePoint time) const
{
    const Output* const items = outputs_.items.data();
    // Every output is written once under it.
    const memory::SoleWriterFence fence;
    for (const Run& run : outputs_.runs) {
        visitValueKind(run.kind, [time, items, run, &fence]<typename T, unsigned N>(ValueKind<T, N>) {
            for (const Output* o = items + run.begin; o != items + run.end; ++o) {
                static_cast<BasicDataHandler<T, N>*>(o->handler)->writeOutput(time, o->address, o->bitOffset, fence);
            }
        });
    }
}

void CyclePlan::decodeInputs(TimePoint time, std::byte* version) const noexcept
{
    const Input* const items = inputs_.items.data();
    for (const Run& run : inputs_.runs) {
        visitValueKind(run.kind, [time, version, items, run]<typename T, unsigned N>(ValueKind<T, N>) {
            for (const Input* in = items + run.begin; in != items + run.end; ++in) {
                // Record offsets are relative to the block, so one plan serves successive
                // versions; a ValueRecord<T> must already live at each offset.
                auto& record = *std::launder(reinterpret_cast<ValueRecord<T>*>(version + in->record));
                BasicDataHandler<T, N>::decode(record, time, in->address, in->bitOffset);
            }
        });
    }
}

} // namespace quelto::plugins::ethercat
