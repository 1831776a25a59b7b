#pragma once
// The clock behind every protocol pause and behind the time a camera is set
// to. The product always runs on the system clock; a test puts a clock of its
// own in force to see which pauses a component asked for (and to let them
// pass at once).

#include <chrono>
#include <functional>

class WallClock {
public:
    virtual ~WallClock() = default;
    // The system time.
    virtual std::chrono::system_clock::time_point Now() = 0;
    // Sleeps for the duration, measured on a monotonic clock.
    virtual void Wait(std::chrono::milliseconds duration) = 0;
};

// The system clock and a monotonic sleep.
WallClock& SystemWallClock();

// The clock in force: the system clock unless a ScopedClock says otherwise.
WallClock& ClockInForce();

// A protocol pause, through the clock in force; then the calling thread's
// work after pauses, if it has any.
void Pause(std::chrono::milliseconds duration);

// Short bookkeeping a thread does after each of its protocol pauses while
// this object exists, so that a thread that spends seconds in one camera's
// pauses keeps up with others. The pauses stay as long as asked for. The
// work is not re-entered from its own pauses; an object with no work masks
// an outer one (for pauses under a lock the work must not take).
class WorkAfterPauses {
public:
    explicit WorkAfterPauses(std::function<void()> work);
    ~WorkAfterPauses();
    WorkAfterPauses(const WorkAfterPauses&) = delete;
    WorkAfterPauses& operator=(const WorkAfterPauses&) = delete;

private:
    friend void Pause(std::chrono::milliseconds duration);
    std::function<void()> work_;
    WorkAfterPauses* previous_;
};

// Puts a clock in force for its lifetime (tests only; one at a time).
class ScopedClock {
public:
    explicit ScopedClock(WallClock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    WallClock* previous_;
};
