// Work after pauses: a thread that rests between one camera's commands does
// its short bookkeeping for the others after each rest, and only there.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "camera/Clock.h"
#include "tests/support/RecordingClock.h"

namespace {

using namespace std::chrono_literals;

TEST(WorkAfterPauses, RunsAfterEachPauseOfItsThreadWhichStaysAsAskedFor)
{
    RecordingClock clock;
    std::vector<std::chrono::milliseconds> seen;  // the pauses noted when the work ran
    int runs = 0;
    {
        WorkAfterPauses work([&] {
            ++runs;
            const auto noted = clock.Take();
            seen.insert(seen.end(), noted.begin(), noted.end());
        });
        Pause(1000ms);
        Pause(250ms);
        std::thread other([] { Pause(70ms); });
        other.join();
    }
    Pause(5ms);  // the work is gone with its object

    EXPECT_EQ(runs, 2);
    EXPECT_EQ(seen, (std::vector<std::chrono::milliseconds>{1000ms, 250ms}));
    EXPECT_EQ(clock.Take(), (std::vector<std::chrono::milliseconds>{70ms, 5ms}));
}

TEST(WorkAfterPauses, NotReenteredAndMaskedByAnEmptyOne)
{
    RecordingClock clock;
    int runs = 0;
    WorkAfterPauses work([&] {
        ++runs;
        Pause(10ms);  // a pause inside the work does not start it again
    });
    Pause(1ms);
    EXPECT_EQ(runs, 1);
    {
        WorkAfterPauses none(nullptr);
        Pause(1ms);
    }
    EXPECT_EQ(runs, 1);
    Pause(1ms);
    EXPECT_EQ(runs, 2);
}

}  // namespace
