// The save folder named in the settings is the root of all evidence: while
// it is gone (renamed away, a share gone, a disk unplugged from its mount
// point) no camera is checked into it and nothing is collected; nothing
// makes it anew; cameras that wait for it go on once it is back, without
// being docked again.

#include <gtest/gtest.h>

#include "EngineRoad.h"
#include "platform/PathText.h"
#include "supervision/PortState.h"
#include "tests/support/SmallDisk.h"

namespace coltest {
namespace {

using namespace std::chrono_literals;
using SaveRootTest = EngineRoadTest;

// The lines the port logged that begin so.
std::vector<wxString> LinesStarting(const std::vector<wxString>& lines, const wxString& start)
{
    std::vector<wxString> found;
    for (const wxString& line : lines)
        if (line.StartsWith(start))
            found.push_back(line);
    return found;
}

TEST_F(SaveRootTest, CameraWaitsForTheSaveFolderAndIsCollectedOnceItIsBack)
{
    Timing().destination_wait_period = 50ms;
    enum class Gone { Renamed, Unmounted };
    for (const Gone gone : {Gone::Renamed, Gone::Unmounted}) {
        SCOPED_TRACE(gone == Gone::Renamed ? "renamed" : "unmounted");
        std::optional<SmallDisk> disk;
        if (gone == Gone::Unmounted) {
            disk.emplace("8m");
            if (!disk->Mounted())
                continue;  // cannot mount a file system here
            save_root_ = disk->path();
        }
        Json camera = InSimpleMode(MscCamera("cam1", 2, "10001", "U00001", Recordings(3, 20000)));
        camera.erase("at");
        Load(World({camera}));
        StartEngine();

        const fs::path away = save_root_.string() + ".away";
        if (gone == Gone::Renamed)
            fs::rename(save_root_, away);
        else
            ASSERT_TRUE(disk->Unmount());
        // The engine's watch looks at the root every period.
        std::this_thread::sleep_for(4 * Timing().destination_wait_period);
        ASSERT_EQ(simtest::Daemon::Get().Tool("plug cam1 1 2 mode=simple"), 0);
        ASSERT_TRUE(WaitForLastState(2, PortState::WaitDestination)) << ::testing::PrintToString(States(2));

        // It waits, says why once, and nothing is made in the root's place.
        std::this_thread::sleep_for(6 * Timing().destination_wait_period);
        EXPECT_EQ(States(2), (std::vector<PortState>{PortState::Detected, PortState::Checking,
                                                     PortState::WaitDestination}));
        const wxString missing = wxString::Format(L"[1:2] 保存先が見つかりません (%s)", PathText(save_root_));
        EXPECT_EQ(LinesStarting(log_->Lines(), L"[1:2] 保存先"), std::vector<wxString>{missing});
        if (gone == Gone::Renamed)
            EXPECT_FALSE(fs::exists(save_root_));
        else
            EXPECT_TRUE(fs::is_empty(save_root_));
        EXPECT_EQ(simtest::Daemon::Get().Camera("cam1")["mode"], "simple");

        if (gone == Gone::Renamed)
            fs::rename(away, save_root_);
        else
            ASSERT_TRUE(disk->Mount("8m"));
        ASSERT_TRUE(WaitForLastState(2, PortState::Done)) << ::testing::PrintToString(States(2));
        const std::vector<PortState> road = {PortState::Detected, PortState::Checking, PortState::WaitDestination,
                                             PortState::Checking, PortState::ToMsc, PortState::Collecting,
                                             PortState::ToSimple, PortState::Done};
        EXPECT_EQ(States(2), road);
        EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), GeneratedRecordings(camera));
        engine_.reset();
        Reset();
        disk.reset();
    }
}

}  // namespace
}  // namespace coltest
