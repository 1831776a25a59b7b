// A camera that left its port is gone: docked again, at its port or at
// another, in either mode, it is a new camera, checked and collected. Only a
// camera that stays at its port is held for a run that could not collect
// everything, and a camera held as the duplicate of another is checked again
// once the other goes.

#include <gtest/gtest.h>

#include "EngineRoad.h"
#include "supervision/PortState.h"

namespace coltest {
namespace {

using RedockTest = EngineRoadTest;

// The states a port shows from the first `from` on (the whole road when the
// state never came).
std::vector<PortState> From(const std::vector<PortState>& states, PortState from)
{
    return {std::find(states.begin(), states.end(), from), states.end()};
}

const std::vector<PortState> kNewCameraRoad = {PortState::Detected, PortState::Checking, PortState::ToMsc,
                                               PortState::Collecting, PortState::ToSimple, PortState::Done};

// Every failure line names its cause.
void ExpectEveryFailureNamed(const std::vector<wxString>& lines)
{
    for (const wxString& line : lines) {
        EXPECT_FALSE(line.Contains(L"エラー 0")) << line;
        EXPECT_FALSE(line.Contains(L"原因不明")) << line;
    }
}

// Pulled out in the middle of its collection (moving its recordings) and
// docked again at once, at its port or at another station's, in simple mode
// or still in mass-storage mode: the recordings it still holds are
// collected.
TEST_F(RedockTest, CameraPulledDuringItsCollectionIsCollectedWhenDockedAgain)
{
    if (!simtest::Daemon::Get().CanThrottle())
        GTEST_SKIP() << "the simulator sees the reads only with fanotify (root)";
    struct Row {
        int dock, port;
        std::string mode;
    };
    const Row rows[] = {{1, 1, "simple"}, {1, 3, "simple"}, {1, 1, "msc"}, {2, 3, "msc"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.dock) + ":" + std::to_string(row.port) + " " + row.mode);
        Json camera = InSimpleMode(MscCamera("cam1", 1, "10001", "U00001", Recordings(6, 30000)));
        camera["faults"] = {{"vanish", {{"files", 2}}}};
        Load(World({camera}, 2));
        StartEngine(true, 2);

        ASSERT_TRUE(simtest::WaitFor([] { return simtest::Daemon::Get().Camera("cam1")["mode"] == "unplugged"; },
                                     30000));
        ASSERT_EQ(simtest::Daemon::Get().Tool("clear cam1"), 0);
        ASSERT_EQ(simtest::Daemon::Get().Tool("plug cam1 " + std::to_string(row.dock) + " " +
                                              std::to_string(row.port) + " mode=" + row.mode),
                  0);
        ASSERT_TRUE(WaitForLastState(row.port, PortState::Done, 30000, row.dock))
            << ::testing::PrintToString(States(row.port, row.dock));

        // The first port's record went with its camera; the camera was then
        // new, wherever it was docked (sent back first when it came in
        // mass-storage mode).
        const std::vector<PortState> first = States(1);
        const auto collecting = std::find(first.begin(), first.end(), PortState::Collecting);
        ASSERT_NE(collecting, first.end()) << ::testing::PrintToString(first);
        const auto gone = std::find(collecting, first.end(), PortState::Empty);
        ASSERT_NE(gone, first.end()) << ::testing::PrintToString(first);
        EXPECT_TRUE(std::none_of(collecting, gone, [](PortState s) { return s == PortState::ToSimple; }));
        std::vector<PortState> road;
        if (row.mode == "msc")
            road = {PortState::MscArrived, PortState::ArrivedToSimple};
        road.insert(road.end(), kNewCameraRoad.begin(), kNewCameraRoad.end());
        if (row.dock == 1 && row.port == 1)
            EXPECT_EQ(std::vector<PortState>(gone + 1, first.end()), road);
        else
            EXPECT_EQ(From(States(row.port, row.dock), road.front()), road);

        EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), GeneratedRecordings(camera));
        EXPECT_TRUE(Snapshot(Volume("cam1") / "DCIM").empty());
        const std::vector<wxString> lines = log_->Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), wxString(L"[1:1] カメラ切断(ファイル収集中)")), lines.end()) << ::testing::PrintToString(lines);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const wxString& l) { return l.Contains(L"(起動時)"); }),
                  0);
        ExpectEveryFailureNamed(lines);
        engine_.reset();
        Reset();
    }
}

// A camera docked in mass-storage mode while the application runs is not
// one that was there at start: it is sent back to simple mode (told so by
// its LED first), checked there as a new camera and collected.
TEST_F(RedockTest, CameraDockedInMassStorageModeIsSentBackThenCheckedAndCollected)
{
    Json early = InSimpleMode(MscCamera("early", 8, "10008", "U00008", Recordings(1, 1000)));
    Json camera = MscCamera("cam1", 3, "10001", "U00001", Recordings(3, 20000));
    camera.erase("at");
    Load(World({early, camera}));
    StartEngine();
    // The first poll has been made once the camera there at start was seen.
    ASSERT_TRUE(simtest::WaitFor([&] { return !States(8).empty(); }));

    ASSERT_EQ(simtest::Daemon::Get().Tool("plug cam1 1 3 mode=msc"), 0);
    ASSERT_TRUE(WaitForLastState(3, PortState::Done)) << ::testing::PrintToString(States(3));

    std::vector<PortState> road = {PortState::MscArrived, PortState::ArrivedToSimple};
    road.insert(road.end(), kNewCameraRoad.begin(), kNewCameraRoad.end());
    EXPECT_EQ(States(3), road);
    EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), GeneratedRecordings(camera));
    const std::vector<std::string> scsi = ScsiCommands("cam1");
    ASSERT_GE(scsi.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(scsi.begin(), scsi.begin() + 3),
              (std::vector<std::string>{"chk_psw:1", "set_led:1", "reboot:1"}));
    const std::vector<wxString> lines = log_->Lines();
    for (const wxString line : {L"[1:3] カメラ(MSCモード)を検出しました(シンプルモードに戻して確認します)",
                                L"[1:3] シンプルモードに遷移させます", L"[1:3] カメラ(シンプルモード)を検出しました"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), wxString(L"[1:3] カメラ(MSCモード)を検出しました(起動時)")),
              lines.end());
}

// Moved during its switch to mass-storage mode to another port, in either
// mode: it cannot be told from a second camera with the same IDs, so it is
// held as a duplicate while its old port awaits it; once that port's return
// limit has run out, its IDs are free and the camera is collected.
TEST_F(RedockTest, CameraMovedDuringItsSwitchIsCollectedAtItsNewPort)
{
    Timing().msc_return_limit = std::chrono::milliseconds(5000);
    for (const std::string mode : {"simple", "msc"}) {
        SCOPED_TRACE(mode);
        Json camera = InSimpleMode(MscCamera("cam1", 1, "10001", "U00001", Recordings(2, 20000)));
        camera["faults"] = {{"no_return", true}};
        Load(World({camera}));
        StartEngine();
        ASSERT_TRUE(
            simtest::WaitFor([] { return simtest::Daemon::Get().Camera("cam1")["on_bus"] == false; }, 30000));

        ASSERT_EQ(simtest::Daemon::Get().Tool("clear cam1"), 0);
        ASSERT_EQ(simtest::Daemon::Get().Tool("unplug cam1"), 0);
        ASSERT_EQ(simtest::Daemon::Get().Tool("plug cam1 1 4 mode=" + mode), 0);
        ASSERT_TRUE(WaitForLastState(4, PortState::Done)) << ::testing::PrintToString(States(4));

        // Docked in mass-storage mode it is sent back first, then checked.
        std::vector<PortState> road;
        if (mode == "msc")
            road = {PortState::MscArrived, PortState::ArrivedToSimple};
        road.insert(road.end(), {PortState::Detected, PortState::IdDuplicate});
        road.insert(road.end(), kNewCameraRoad.begin(), kNewCameraRoad.end());
        EXPECT_EQ(States(4), road) << ::testing::PrintToString(log_->Lines());
        EXPECT_EQ(States(1), (std::vector<PortState>{PortState::Detected, PortState::Checking, PortState::ToMsc,
                                                     PortState::Empty}));
        const std::vector<wxString> lines = log_->Lines();
        for (const wxString line : {L"[1:4] IDが重複しています", L"[1:1] カメラがMSCモードで接続されませんでした",
                                    L"[1:4] IDの重複が解消されたため、カメラを確認し直します"})
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), GeneratedRecordings(camera));
        engine_.reset();
        Reset();
    }
}

// Two cameras with the same IDs: the second is held until the first is
// taken out, then checked again and collected.
TEST_F(RedockTest, DuplicateIsCheckedAgainWhenTheOtherCameraGoes)
{
    const Json first = InSimpleMode(MscCamera("first", 1, "10001", "U00001", Recordings(2, 20000)));
    const Json second =
        InSimpleMode(MscCamera("second", 2, "10001", "U00001", Recordings(2, 20000, "DCIM/200MEDIA")));
    Load(World({first, second}));
    StartEngine();
    ASSERT_TRUE(WaitForLastState(1, PortState::Done));
    ASSERT_EQ(States(2), (std::vector<PortState>{PortState::Detected, PortState::IdDuplicate}));

    ASSERT_EQ(simtest::Daemon::Get().Tool("unplug first"), 0);
    ASSERT_TRUE(WaitForLastState(2, PortState::Done)) << ::testing::PrintToString(States(2));

    std::vector<PortState> road = {PortState::Detected, PortState::IdDuplicate};
    road.insert(road.end(), kNewCameraRoad.begin(), kNewCameraRoad.end());
    EXPECT_EQ(States(2), road);
    const std::vector<wxString> lines = log_->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), wxString(L"[1:2] IDの重複が解消されたため、カメラを確認し直します")),
              lines.end());
    auto both = GeneratedRecordings(first);
    both.merge(GeneratedRecordings(second));
    EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), both);
}

}  // namespace
}  // namespace coltest
