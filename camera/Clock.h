#pragma once
// The clock behind every protocol pause and rest and behind the time a
// camera is set to. The product runs on the system clock; a test hands a
// clock of its own to what it tests (Services.h) to see which pauses and
// rests a component asked for (and to let them pass at once).

#include <chrono>

class WallClock {
public:
    virtual ~WallClock() = default;
    // The system time.
    virtual std::chrono::system_clock::time_point Now() = 0;
    // The monotonic time that rests and the port timers are measured on.
    virtual std::chrono::steady_clock::time_point Steady() { return std::chrono::steady_clock::now(); }
    // Sleeps for the duration, measured on the monotonic clock (a pause that
    // blocks its thread).
    virtual void Wait(std::chrono::milliseconds duration) = 0;
    // A rest of the duration that begins now and that its taker does not
    // sleep through (it serves others meanwhile): the moment it ends.
    virtual std::chrono::steady_clock::time_point RestUntil(std::chrono::milliseconds duration)
    {
        return Steady() + duration;
    }
};

// The system clock and a monotonic sleep.
WallClock& SystemWallClock();
