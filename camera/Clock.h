#pragma once
// The clock behind every protocol pause and behind the time a camera is set
// to. The product always runs on the system clock; a test puts a clock of its
// own in force to see which pauses a component asked for (and to let them
// pass at once).

#include <chrono>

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

// A protocol pause, through the clock in force.
void Pause(std::chrono::milliseconds duration);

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
