// A run's progress in bytes: how often it is reported, the share done and
// the time left from the run's recent pace. The meter is fed the times of
// the clock the run goes by; here they are made up.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "collection/ByteMeter.h"
#include "collection/VerifiedCollection.h"

namespace {

using namespace std::chrono_literals;
using Time = ByteMeter::Time;

constexpr std::uint64_t MB = 1'000'000;

// A stretch of the copy: chunks of `chunk` bytes every `every`, `count` times.
struct Stretch {
    std::chrono::milliseconds every;
    std::uint64_t chunk;
    int count;
};

struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<Stretch> stretches;
    int reports;                              // how many the meter handed out
    std::uint64_t done;                       // the report at the end: the bytes
    std::optional<std::int64_t> left;         // ... and the time left
};

TEST(ByteMeter, ReportsAFewTimesASecondWithTheTimeLeftAtTheRecentPace)
{
    const Case cases[] = {
        // 10 MB/s in 1 MB chunks: a report every 300 ms (the first chunk
        // after 250 ms), 70 MB left at 10 MB/s.
        {"steady", 100 * MB, {{100ms, MB, 30}}, 10, 30 * MB, 7},
        // Chunks of 64 KB every millisecond (65.5 MB/s): still four reports
        // a second; 869 MB left take 13.3 s.
        {"small chunks", 1000 * MB, {{1ms, 65536, 2000}}, 8, 2000 * 65536, 14},
        // Under a second of pace: the time left cannot be told yet.
        {"too early", 100 * MB, {{100ms, MB, 9}}, 3, 9 * MB, std::nullopt},
        // A slow start (20 s at 0.1 MB/s) is forgotten: the last ten
        // seconds ran at 10 MB/s, so 148 MB take 15 s, not the 53 s that
        // the run's average pace would give.
        {"slow start", 300 * MB, {{100ms, MB / 100, 200}, {100ms, MB, 150}}, 116, 152 * MB, 15},
        // The last bytes are told at once, whatever the interval.
        {"complete", 3 * MB, {{100ms, MB, 3}}, 1, 3 * MB, 0},
        // A camera without bytes (empty recordings) is complete at once.
        {"nothing", 0, {{100ms, 0, 1}}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Time start{};
        Time now = start;
        ByteMeter meter(c.total, start);
        std::vector<std::pair<Time, ByteProgress>> reports;
        for (const Stretch& s : c.stretches)
            for (int i = 0; i < s.count; ++i) {
                now += s.every;
                if (const std::optional<ByteProgress> due = meter.Add(s.chunk, now))
                    reports.emplace_back(now, *due);
            }
        ASSERT_EQ(static_cast<int>(reports.size()), c.reports);
        for (std::size_t i = 1; i < reports.size(); ++i) {
            if (reports[i].second.done < c.total) {
                EXPECT_GE(reports[i].first - reports[i - 1].first, 250ms) << i;
            }
        }
        const ByteProgress end = meter.Report(now);
        EXPECT_EQ(end.done, c.done);
        EXPECT_EQ(end.total, c.total);
        EXPECT_EQ(end.seconds_left, c.left);
    }
}

TEST(ByteMeter, TheRunsEndIsReportedWhenAsked)
{
    ByteMeter meter(10 * MB, Time{});
    EXPECT_FALSE(meter.Add(MB, Time{} + 10ms));
    const ByteProgress end = meter.Report(Time{} + 20ms);
    EXPECT_EQ(end, (ByteProgress{MB, 10 * MB, std::nullopt}));
}

TEST(ByteMeter, ARunsCauseIsTheFirstTheOperatorHasToMend)
{
    struct Row {
        std::set<RunCause> causes;
        bool listed_all;
        bool camera_gone;
        PortCause cause;
    };
    const Row rows[] = {
        {{RunCause::DestinationReadOnly}, true, false, PortCause::SaveFolderReadOnly},
        {{RunCause::DestinationFull, RunCause::Mismatch}, true, false, PortCause::SaveFolderFull},
        {{RunCause::CameraFileChanged, RunCause::DestinationFailing}, true, false, PortCause::SaveFolderFailing},
        {{}, false, false, PortCause::CameraUnreadable},
        {{RunCause::DestinationFull}, true, true, PortCause::CameraLeft},
        {{RunCause::NamesNotTaken}, true, false, PortCause::NamesNotTaken},
        {{}, true, false, PortCause::RunIncomplete},
    };
    for (const Row& row : rows) {
        CollectionSummary summary;
        summary.causes = row.causes;
        EXPECT_EQ(PortCauseOfRun(summary, row.listed_all, row.camera_gone), row.cause);
    }
}

}  // namespace
