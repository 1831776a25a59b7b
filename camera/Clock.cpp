/*
 * Keeps one process-wide atomic pointer to a replacement clock, where null stands for the system
 * clock, and sends every Pause through whichever applies.
 */
#include "camera/Clock.h"

#include <atomic>
#include <thread>

namespace {

class SystemClock final : public WallClock {
public:
    std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
    void Wait(std::chrono::milliseconds duration) override
    {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
    }
};

SystemClock system_clock;
std::atomic<WallClock*> clock_in_force{nullptr};

}  // namespace

WallClock& SystemWallClock()
{
    return system_clock;
}

WallClock& ClockInForce()
{
    WallClock* clock = clock_in_force.load();
    return clock ? *clock : system_clock;
}

void Pause(std::chrono::milliseconds duration)
{
    ClockInForce().Wait(duration);
}

// The exchange returns the pointer it replaces, so nested scopes must end in reverse order to
// restore the right clock.
ScopedClock::ScopedClock(WallClock& clock) : previous_(clock_in_force.exchange(&clock)) {}

ScopedClock::~ScopedClock()
{
    clock_in_force.store(previous_);
}
