#pragma once

// A task: work that the platform runs through its stages on a schedule.
//
// Stages, in the order the platform runs them (see StageRunner):
//   startup, pre-operational, operational, post-operational, shutdown.
// Every stage but operational has three operations: prepareX once, then X
// once per period for as long as the last answer was Status::kPending, then
// finishX once. Operational runs every period until the platform stops.

#include <cstdint>
#include <string_view>

#include "quelto/Time.hpp"
#include "quelto/process/ExecutionContext.hpp"
#include "quelto/process/Schedule.hpp"
#include "quelto/utils/core/Uuid.hpp"

namespace quelto::process {

enum class Stage : std::uint32_t {
    kStartup = 0,
    kPreOperational = 1,
    kOperational = 2,
    kPostOperational = 3,
    kShutdown = 4,
};

// A set of stages, one bit per Stage. Bits 5 and 6 are reserved; all() keeps
// them set so that a task that asks for every stage keeps asking for stages
// added later.
class StageSet {
public:
    constexpr StageSet() noexcept = default;
    constexpr explicit StageSet(std::uint32_t bits) noexcept : bits_(bits) {}

    static constexpr StageSet all() noexcept { return StageSet(0x7F); }
    static constexpr StageSet none() noexcept { return StageSet(0); }

    constexpr bool contains(Stage stage) const noexcept {
        return (bits_ >> static_cast<std::uint32_t>(stage)) & 1u;
    }
    constexpr StageSet with(Stage stage) const noexcept {
        return StageSet(bits_ | (1u << static_cast<std::uint32_t>(stage)));
    }
    constexpr std::uint32_t bits() const noexcept { return bits_; }

    friend constexpr bool operator==(StageSet, StageSet) noexcept = default;

private:
    std::uint32_t bits_ = 0;
};

class Task {
public:
    // The part a task plays for its element, e.g. an element's cycle.
    struct Role {
        utils::core::Uuid uuid;
        std::string_view name;

        friend constexpr bool operator==(const Role& a, const Role& b) noexcept {
            return a.uuid == b.uuid && a.name == b.name;
        }
    };

    // Answer of a prepare or stage operation.
    enum class Status : std::uint32_t {
        kPending = 0,  // not there yet: run the stage again next period
        kDone = 1,     // the stage has done its work
        kStopped = 2,  // done, and the task's work has come to its end
    };

    // What the task asks of its timer; zero fields leave the choice to the platform.
    struct Timing {
        Duration period{0};
    };

    virtual ~Task();

    virtual Timing timing() const;
    // Default: every stage.
    virtual StageSet stages() const;
    // Hands the task the schedule it runs on, before any stage. `role` is the
    // role under which the task was announced. Default: accepted, not kept.
    virtual void attachSchedule(const Role& role, const Schedule& schedule);

    // Defaults: every prepare and stage operation answers kDone at once,
    // every finish and operational() does nothing.
    virtual Status prepareStartup(const ExecutionContext& context);
    virtual Status startup(const ExecutionContext& context);
    virtual void finishStartup(const ExecutionContext& context);
    virtual Status preparePreOperational(const ExecutionContext& context);
    virtual Status preOperational(const ExecutionContext& context);
    virtual void finishPreOperational(const ExecutionContext& context);
    virtual void operational(const ExecutionContext& context);
    virtual Status preparePostOperational(const ExecutionContext& context);
    virtual Status postOperational(const ExecutionContext& context);
    virtual void finishPostOperational(const ExecutionContext& context);
    virtual Status prepareShutdown(const ExecutionContext& context);
    virtual Status shutdown(const ExecutionContext& context);
    virtual void finishShutdown(const ExecutionContext& context);

protected:
    Task() = default;
    Task(const Task&) = default;
    Task& operator=(const Task&) = default;
};

}  // namespace quelto::process
