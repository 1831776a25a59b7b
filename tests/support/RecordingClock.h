#pragma once
// A clock for tests, handed to what they test in place of the system clock
// (Services.h): it notes every pause and rest that the product asks for and lets
// it pass at once (or after a short real rest, for roads that need the other
// side to move on meanwhile). Pauses from several threads are noted in the
// order they were asked for. Its monotonic time can be moved on, so that
// the timers of the port lifecycle run out without a wait.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/Clock.h"

class RecordingClock final : public WallClock {
public:
    explicit RecordingClock(std::chrono::milliseconds real_rest = std::chrono::milliseconds(0))
        : real_rest_(real_rest) {}

    std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }

    std::chrono::steady_clock::time_point Steady() override
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead_.load());
    }

    void Wait(std::chrono::milliseconds duration) override
    {
        Note(duration);
        if (real_rest_.count() > 0)
            std::this_thread::sleep_for(std::min(duration, real_rest_));
    }

    std::chrono::steady_clock::time_point RestUntil(std::chrono::milliseconds duration) override
    {
        Note(duration);
        return Steady() + std::min(duration, real_rest_);
    }

    // Moves the monotonic time on.
    void Advance(std::chrono::milliseconds duration) { ahead_ += duration.count(); }

    // The pauses and rests asked for since the last call.
    std::vector<std::chrono::milliseconds> Take()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::milliseconds> taken;
        taken.swap(pauses_);
        return taken;
    }

private:
    void Note(std::chrono::milliseconds duration)
    {
        std::lock_guard lock(mutex_);
        pauses_.push_back(duration);
    }

    std::chrono::milliseconds real_rest_;
    std::atomic<long long> ahead_{0};
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};
