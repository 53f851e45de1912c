#pragma once

// A schedule of faults on a segment: each starts after a number of frames or
// a time from the first frame the schedule sees and lasts a number of frames,
// a time or for ever. Frames are counted as they are handed to the segment
// (the first is frame 0); time is the segment's steady clock at each frame, so a
// fault switches on or off only when a frame arrives. A fault with a frame
// start and length touches exactly the frames [start, start + length).
//
// In a description:
// "faults": [{"kind": "loss", "probability": 0.1, "seed": 7, "afterFrames": 1000, "forFrames": 500},
//            {"kind": "silent", "device": 1, "after": "2s", "for": "500ms"},
//            {"kind": "linkDown", "afterFrames": 3000, "for": "2s"},
//            {"kind": "powerCycle", "device": 0, "afterFrames": 5000},
//            {"kind": "refuse", "device": 1, "state": "Op", "code": "0x001b", "forFrames": 400},
//            {"kind": "absent", "device": 2, "forFrames": 2000}]
// Start: "afterFrames" or "after" (none: at the first frame). Length:
// "forFrames" or "for" (none: for ever; for a power cycle, at once).
// Durations are whole numbers with "us", "ms" or "s". Devices by their
// position in the line, from 0.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ecsim {

enum class FaultKind {
    Loss,        // each frame is lost with `probability`: it reaches no device and gets no answer
    Silent,      // the device neither processes nor counts datagrams
    LinkDown,    // no frame comes back
    PowerCycle,  // the device is off the line for the length, then starts from Init
    Refuse,      // the device refuses `state` with `code`
    Absent,      // the device is unplugged: it and those behind it are out of reach
};

// A number of frames or a time.
struct FaultSpan {
    bool byTime = false;
    std::uint64_t frames = 0;
    std::chrono::nanoseconds time{0};

    static FaultSpan ofFrames(std::uint64_t n) { return {false, n, {}}; }
    static FaultSpan ofTime(std::chrono::nanoseconds t) { return {true, 0, t}; }
};

struct Fault {
    FaultKind kind = FaultKind::Loss;
    FaultSpan start;                  // from the first frame
    std::optional<FaultSpan> length;  // from the start; none: for ever (a power cycle: at once)
    std::size_t device = 0;
    double probability = 1.0;         // Loss
    std::uint64_t seed = 1;           // Loss: the same seed loses the same frames
    std::uint16_t state = 0;          // Refuse: the requested state refused
    std::uint16_t code = 0x0011;      // Refuse
};

using FaultSchedule = std::vector<Fault>;

// The name of a kind as in descriptions ("loss", "silent", "linkDown", ...).
const char* faultKindName(FaultKind kind);

// "250us", "500ms", "2s"; nothing when the text is not such a duration.
std::optional<std::chrono::nanoseconds> parseFaultDuration(const std::string& text);

// Where a schedule stands; the segment feeds it every frame.
class FaultRun {
public:
    // What the schedule does to the line.
    class Target {
    public:
        virtual void faultSilent(std::size_t device, bool silent) = 0;
        // Off the line; back on, the device starts from Init.
        virtual void faultConnected(std::size_t device, bool connected) = 0;
        virtual void faultPowerCycle(std::size_t device) = 0;
        virtual void faultRefusal(std::size_t device, std::size_t slot, bool on) = 0;

    protected:
        ~Target() = default;
    };

    FaultRun() = default;
    // `refusalSlots[i]` is where fault i's refusal waits in its device's list
    // (for Refuse faults). Throws std::invalid_argument for a device index
    // past `deviceCount` or a bad probability.
    FaultRun(FaultSchedule schedule, std::size_t deviceCount, std::vector<std::size_t> refusalSlots);

    // The next frame, arriving at `now` (the first frame since the run began
    // is frame 0): switches faults on and off through `target`; true when the
    // frame is lost (by loss or a link down).
    bool frame(std::chrono::steady_clock::time_point now, Target& target);
    // Ends every active fault.
    void stop(Target& target);

    const FaultSchedule& schedule() const { return schedule_; }
    bool active(std::size_t fault) const { return entries_.at(fault).phase == Phase::Active; }

private:
    enum class Phase { Waiting, Active, Over };
    struct Entry {
        Phase phase = Phase::Waiting;
        std::uint64_t startFrame = 0;
        std::chrono::steady_clock::time_point startTime{};
        std::uint64_t random = 0;  // Loss: the generator's state
        std::size_t refusalSlot = 0;
    };
    void begin(std::size_t i, std::uint64_t number, std::chrono::steady_clock::time_point now, Target& target);
    void end(std::size_t i, Target& target);

    FaultSchedule schedule_;
    std::vector<Entry> entries_;
    // Per device, how many active faults hold it silent or off the line.
    std::vector<unsigned> silentHolds_;
    std::vector<unsigned> offHolds_;
    std::uint64_t frames_ = 0;
    std::chrono::steady_clock::time_point first_{};
    unsigned linkDown_ = 0;
};

}  // namespace ecsim
