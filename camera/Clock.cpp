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
thread_local WorkAfterPauses* work_after_pauses = nullptr;
thread_local bool working_after_pause = false;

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
    WorkAfterPauses* work = work_after_pauses;
    if (!work || !work->work_ || working_after_pause)
        return;
    working_after_pause = true;
    try {
        work->work_();
    } catch (...) {
        working_after_pause = false;
        throw;
    }
    working_after_pause = false;
}

WorkAfterPauses::WorkAfterPauses(std::function<void()> work)
    : work_(std::move(work)), previous_(work_after_pauses)
{
    work_after_pauses = this;
}

WorkAfterPauses::~WorkAfterPauses()
{
    work_after_pauses = previous_;
}

ScopedClock::ScopedClock(WallClock& clock) : previous_(clock_in_force.exchange(&clock)) {}

ScopedClock::~ScopedClock()
{
    clock_in_force.store(previous_);
}
