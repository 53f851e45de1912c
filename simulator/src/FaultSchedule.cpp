/*
 * Turns the "faults" list into a checked schedule and plays it against a Target. parseFaults()
 * stops at the first entry that does not fit. FaultRun::frame() is meant to be called once per
 * frame: it moves entries from Waiting through Active to Over and tells whether the frame is lost.
 * Overlapping silent, off-line and link faults are counted, so an effect lasts until the last
 * fault holding it ends. stop() ends whatever is still active.
 */
#include "ecsim/FaultSchedule.hpp"

#include "DescriptionReader.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace ecsim {

namespace {

// Used in both directions, for parsing and for naming. A new kind without an entry here cannot be
// given in a description and is named "?".
constexpr std::pair<const char*, FaultKind> kKinds[] = {
    {"loss", FaultKind::Loss},           {"silent", FaultKind::Silent}, {"linkDown", FaultKind::LinkDown},
    {"powerCycle", FaultKind::PowerCycle}, {"refuse", FaultKind::Refuse}, {"absent", FaultKind::Absent},
};

bool onDevice(FaultKind kind)
{
    // Decides which kinds need a "device" key and which have their device number checked. A new
    // kind counts as a device fault unless it is added here.
    return kind != FaultKind::Loss && kind != FaultKind::LinkDown;
}

// splitmix64: small, and the same sequence everywhere.
std::uint64_t nextRandom(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

const char* faultKindName(FaultKind kind)
{
    for (const auto& [name, k] : kKinds) {
        if (k == kind) return name;
    }
    return "?";
}

std::optional<std::chrono::nanoseconds> parseFaultDuration(const std::string& text)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Twelve digits always fit 64 bits, so stoull below cannot throw.
    if (digits == 0 || digits > 12) return std::nullopt;
    const std::uint64_t value = std::stoull(text.substr(0, digits));
    const std::string unit = text.substr(digits);
    std::uint64_t scale = 0;
    // The unit must match exactly. "5", "5 ms" and "5min" all leave the scale at 0 and give no
    // duration.
    if (unit == "us") scale = 1'000;
    if (unit == "ms") scale = 1'000'000;
    if (unit == "s") scale = 1'000'000'000;
    // At most about 11 days: far beyond any test, far from overflowing.
    if (scale == 0 || value > 1'000'000'000'000'000ull / scale) return std::nullopt;
    // The product is at most 10^15 here and fits the signed type: "1000000s" passes and "1000001s"
    // does not.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(value * scale));
}

namespace detail {

namespace {

// A start or length: the frame count under `framesKey` or the duration under
// `timeKey`, or nothing when neither is given.
std::optional<FaultSpan> span(const Reader& r, const Json::Value& item, const char* timeKey, const char* framesKey,
                              const std::string& where)
{
    const bool byTime = item.isMember(timeKey);
    const bool byFrames = item.isMember(framesKey);
    // Giving both is an error, since neither could be preferred without hiding a mistake in the
    // description.
    if (byTime && byFrames) r.fail(where, std::string("\"") + timeKey + "\" or \"" + framesKey + "\", not both");
    if (byFrames) return FaultSpan::ofFrames(r.number(item[framesKey], where + "." + framesKey, UINT64_MAX));
    if (!byTime) return std::nullopt;
    const Json::Value& v = item[timeKey];
    // A bare number has no unit and is refused in the same way as text that cannot be parsed.
    const auto duration = v.isString() ? parseFaultDuration(v.asString()) : std::nullopt;
    if (!duration) r.fail(where + "." + timeKey, "a duration such as \"250us\", \"500ms\" or \"2s\" is expected");
    return FaultSpan::ofTime(*duration);
}

}  // namespace

FaultSchedule parseFaults(const Reader& r, const Json::Value& list, std::size_t deviceCount)
{
    if (!list.isArray()) r.fail("faults", "a list is expected");
    FaultSchedule schedule;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& item = list[i];
        const std::string w = "faults[" + std::to_string(i) + "]";
        if (!item.isObject() || !item["kind"].isString()) r.fail(w, "an object with \"kind\" is expected");
        const std::string kindName = item["kind"].asString();
        const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                       [&](const auto& k) { return kindName == k.first; });
        if (kind == std::end(kKinds)) {
            r.fail(w + ".kind", "unknown fault \"" + kindName +
                                    "\" (loss, silent, linkDown, powerCycle, refuse or absent)");
        }
        Fault fault;
        fault.kind = kind->second;

        // The allowed keys depend on the kind, so a misspelt or misplaced key, such as "seed" on a
        // silent fault, is reported and not quietly ignored.
        std::vector<std::string> keys = {"kind", "after", "afterFrames", "for", "forFrames"};
        if (onDevice(fault.kind)) keys.push_back("device");
        if (fault.kind == FaultKind::Loss) keys.insert(keys.end(), {"probability", "seed"});
        if (fault.kind == FaultKind::Refuse) keys.insert(keys.end(), {"state", "code"});
        for (const std::string& key : item.getMemberNames()) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                r.fail(w + "." + key, "not a key of a \"" + kindName + "\" fault");
            }
        }

        fault.start = span(r, item, "after", "afterFrames", w).value_or(FaultSpan{});
        // A missing length stays empty, which frame() takes as lasting until stop(). For a power
        // cycle it means off and on at once.
        fault.length = span(r, item, "for", "forFrames", w);
        // frame() tests the end right after the start, so a fault of length 0 would be over before
        // it could touch a single frame.
        if (fault.length && (fault.length->byTime ? fault.length->time.count() == 0 : fault.length->frames == 0)) {
            r.fail(w + (fault.length->byTime ? ".for" : ".forFrames"), "a length above 0 is expected");
        }

        if (onDevice(fault.kind)) {
            if (!item.isMember("device")) r.fail(w, "\"device\" (its position in the line, from 0) is expected");
            const std::uint64_t device = r.number(item["device"], w + ".device", UINT64_MAX);
            // Compared at full width before the cast, so a huge number cannot be shortened into a
            // valid position.
            if (device >= deviceCount) {
                r.fail(w + ".device", "there is no device " + std::to_string(device) + " (the line has " +
                                          std::to_string(deviceCount) + ", counted from 0)");
            }
            fault.device = static_cast<std::size_t>(device);
        }
        if (fault.kind == FaultKind::Loss) {
            const Json::Value& p = item["probability"];
            if (!p.isNumeric() || !(p.asDouble() > 0.0 && p.asDouble() <= 1.0)) {
                r.fail(w + ".probability", "a number above 0 and at most 1 is expected");
            }
            fault.probability = p.asDouble();
            r.optional(item, "seed", w, fault.seed);
        }
        if (fault.kind == FaultKind::Refuse) {
            if (!item["state"].isString()) r.fail(w + ".state", "a state name is expected");
            fault.state = stateFromName(item["state"].asString());
            if (fault.state == 0) r.fail(w + ".state", "unknown state \"" + item["state"].asString() + "\"");
            r.optional(item, "code", w, fault.code);
        }
        schedule.push_back(fault);
    }
    return schedule;
}

}  // namespace detail

FaultRun::FaultRun(FaultSchedule schedule, std::size_t deviceCount, std::vector<std::size_t> refusalSlots)
    : schedule_(std::move(schedule)), entries_(schedule_.size()), silentHolds_(deviceCount), offHolds_(deviceCount)
{
    for (std::size_t i = 0; i < schedule_.size(); ++i) {
        const Fault& f = schedule_[i];
        // A schedule need not come from parseFaults(), so it is checked again. The hold counters
        // are later indexed by this device number without a test.
        if (onDevice(f.kind) && f.device >= deviceCount) {
            throw std::invalid_argument(std::string(faultKindName(f.kind)) + " fault on device " +
                                        std::to_string(f.device) + " of a line of " + std::to_string(deviceCount));
        }
        // Written as a negated range so that a NaN, for which every comparison is false, is
        // refused too.
        if (f.kind == FaultKind::Loss && !(f.probability > 0.0 && f.probability <= 1.0)) {
            throw std::invalid_argument("a loss probability above 0 and at most 1 is expected");
        }
        // Each loss fault draws from its own state, so adding another fault does not change its
        // sequence, and the same seed gives the same losses.
        entries_[i].random = f.seed;
        // refusalSlots runs parallel to the schedule, with one place per fault of any kind. at()
        // throws when it is too short.
        if (f.kind == FaultKind::Refuse) entries_[i].refusalSlot = refusalSlots.at(i);
    }
}

bool FaultRun::frame(std::chrono::steady_clock::time_point now, Target& target)
{
    const std::uint64_t number = frames_++;
    // Start times count from the first frame and not from the construction of the run.
    if (number == 0) first_ = now;
    bool lost = false;
    for (std::size_t i = 0; i < schedule_.size(); ++i) {
        const Fault& f = schedule_[i];
        Entry& e = entries_[i];
        if (e.phase == Phase::Waiting) {
            // Frames are numbered from 0, so a start after 3 frames takes effect on the fourth.
            const bool due = f.start.byTime ? now - first_ >= f.start.time : number >= f.start.frames;
            if (due) begin(i, number, now, target);
        }
        // Tested after the start and before the draw. A fault that starts at frame 3 with a length
        // of 2 covers frames 3 and 4, and at frame 5 the difference reaches 2 and it ends without
        // touching that frame. The phase is tested again because begin() may already have set it
        // to Over.
        if (e.phase == Phase::Active && f.length) {
            const bool over = f.length->byTime ? now - e.startTime >= f.length->time
                                               : number - e.startFrame >= f.length->frames;
            if (over) end(i, target);
        }
        if (e.phase == Phase::Active && f.kind == FaultKind::Loss) {
            // The top 53 bits as a fraction of 1.
            const double draw = static_cast<double>(nextRandom(e.random) >> 11) * 0x1p-53;
            // The draw is at least 0 and below 1, so a probability of 1 loses every frame. It is
            // taken even when the frame is already lost, which keeps each sequence independent of
            // the other faults.
            if (draw < f.probability) lost = true;
        }
    }
    return lost || linkDown_ > 0;
}

void FaultRun::stop(Target& target)
{
    for (std::size_t i = 0; i < schedule_.size(); ++i) {
        // Ending the active faults releases their holds, so the target is told to undo them.
        // Faults still waiting stay that way and would start if frame() were called again.
        if (entries_[i].phase == Phase::Active) end(i, target);
    }
}

void FaultRun::begin(std::size_t i, std::uint64_t number, std::chrono::steady_clock::time_point now, Target& target)
{
    const Fault& f = schedule_[i];
    Entry& e = entries_[i];
    e.phase = Phase::Active;
    e.startFrame = number;
    e.startTime = now;
    switch (f.kind) {
    case FaultKind::Loss:
        break;
    case FaultKind::LinkDown:
        ++linkDown_;
        break;
    case FaultKind::Silent:
        // Only the first hold reaches the target. If one silent fault covers frames 2 to 6 and
        // another frames 4 to 9, the device goes silent once at 2 and is released once, when the
        // second ends.
        if (silentHolds_[f.device]++ == 0) target.faultSilent(f.device, true);
        break;
    case FaultKind::PowerCycle:
        if (!f.length) {
            // Off and on within the frame; one off the line starts anew when it returns.
            if (offHolds_[f.device] == 0) target.faultPowerCycle(f.device);
            // Marked Over at once, so end() is never called for it and no hold is released that
            // was never taken.
            e.phase = Phase::Over;
            break;
        }
        // With a length, a power cycle takes the device off the line for that time, and shares the
        // hold counter with absent faults.
        [[fallthrough]];
    case FaultKind::Absent:
        if (offHolds_[f.device]++ == 0) target.faultConnected(f.device, false);
        break;
    case FaultKind::Refuse:
        // Refusals are not counted: each fault switches its own slot, so several on one device do
        // not disturb each other.
        target.faultRefusal(f.device, e.refusalSlot, true);
        break;
    }
}

void FaultRun::end(std::size_t i, Target& target)
{
    const Fault& f = schedule_[i];
    Entry& e = entries_[i];
    e.phase = Phase::Over;
    switch (f.kind) {
    case FaultKind::Loss:
        break;
    case FaultKind::LinkDown:
        --linkDown_;
        break;
    case FaultKind::Silent:
        if (--silentHolds_[f.device] == 0) target.faultSilent(f.device, false);
        break;
    case FaultKind::PowerCycle:
    case FaultKind::Absent:
        // Power cycles with a length and absent faults release the same counter, so the device
        // returns only when none of either kind still holds it off.
        if (--offHolds_[f.device] == 0) target.faultConnected(f.device, true);
        break;
    case FaultKind::Refuse:
        target.faultRefusal(f.device, e.refusalSlot, false);
        break;
    }
}

}  // namespace ecsim
