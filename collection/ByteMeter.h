#pragma once
// How far a collection run is in bytes, and how long it still needs. The
// bytes come a chunk at a time from the copy; the meter hands out a report
// at most once per interval, so that a port's window hears of its run a few
// times a second, never per chunk. The time left is read from the run's
// recent pace (the last few seconds of it), not from its start, so that a
// slow beginning or a change of pace is soon forgotten.
//
// Times come from the caller (the clock the run goes by); nothing here
// reads a clock, sleeps or locks.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "supervision/ThreadEvents.h"

class ByteMeter {
public:
    using Time = std::chrono::steady_clock::time_point;

    // `total`: the bytes of the whole run; `start`: when it began.
    ByteMeter(std::uint64_t total, Time start, std::chrono::milliseconds interval = std::chrono::milliseconds(250),
              std::chrono::milliseconds window = std::chrono::seconds(10));

    // `bytes` more were moved at `now`: the report due, if one is.
    std::optional<ByteProgress> Add(std::uint64_t bytes, Time now);
    // The report at `now`, due or not (the run's end).
    ByteProgress Report(Time now);

    std::uint64_t Done() const { return done_; }

private:
    std::optional<std::int64_t> SecondsLeft(Time now) const;

    struct Sample {
        Time at;
        std::uint64_t done = 0;
    };

    const std::uint64_t total_;
    const std::chrono::milliseconds interval_;
    const std::chrono::milliseconds window_;
    std::uint64_t done_ = 0;
    Time last_report_;
    bool reported_complete_ = false;
    std::deque<Sample> samples_;  // oldest first, within the window (and one before it)
};
