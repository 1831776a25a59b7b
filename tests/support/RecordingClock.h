#pragma once
// A clock for tests that takes the place of the system clock while it
// exists: it notes every pause that the product asks for and lets it pass at
// once (or after a short real rest, for roads that need the other side to
// move on meanwhile). Pauses from several threads are noted in the order
// they were asked for.

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/Clock.h"

class RecordingClock final : public WallClock {
public:
    explicit RecordingClock(std::chrono::milliseconds real_rest = std::chrono::milliseconds(0))
        : real_rest_(real_rest), scope_(*this) {}

    std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }

    void Wait(std::chrono::milliseconds duration) override
    {
        {
            std::lock_guard lock(mutex_);
            pauses_.push_back(duration);
        }
        if (real_rest_.count() > 0)
            std::this_thread::sleep_for(std::min(duration, real_rest_));
    }

    // The pauses asked for since the last call.
    std::vector<std::chrono::milliseconds> Take()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::milliseconds> taken;
        taken.swap(pauses_);
        return taken;
    }

private:
    std::chrono::milliseconds real_rest_;
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
    ScopedClock scope_;
};
