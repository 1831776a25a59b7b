#pragma once
// A clock that passes every question on to another clock: the system clock
// until a test puts one of its own in place for a while. A fixture hands it
// to the workers once (Services.h), and each test chooses the clock they run
// on meanwhile.

#include <atomic>

#include "camera/Clock.h"

class DelegatingClock final : public WallClock {
public:
    std::chrono::system_clock::time_point Now() override { return Target().Now(); }
    std::chrono::steady_clock::time_point Steady() override { return Target().Steady(); }
    void Wait(std::chrono::milliseconds duration) override { Target().Wait(duration); }
    std::chrono::steady_clock::time_point RestUntil(std::chrono::milliseconds duration) override
    {
        return Target().RestUntil(duration);
    }

    // Puts `clock` in place for the lifetime of the scope (declared after
    // the clock, so that it ends first).
    class Scope {
    public:
        Scope(DelegatingClock& owner, WallClock& clock) : owner_(owner), previous_(owner.target_.exchange(&clock)) {}
        ~Scope() { owner_.target_.store(previous_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        DelegatingClock& owner_;
        WallClock* previous_;
    };

private:
    WallClock& Target() { return *target_.load(); }

    std::atomic<WallClock*> target_{&SystemWallClock()};
};
