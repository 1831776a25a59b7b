// The whole road of the cameras with the engine wired as the application
// wires it: the USB thread, the volume scanner and the collections running
// together, and the engine's orderly end while cameras are being collected.

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "EngineRoad.h"
#include "Files.h"
#include "supervision/PortState.h"

namespace coltest {
namespace {

using namespace std::chrono_literals;
using FullRoadTest = EngineRoadTest;

TEST_F(FullRoadTest, DockedCameraIsCollectedAndComesBackDone)
{
    const Json camera = InSimpleMode(MscCamera("cam1", 1, "10001", "U00001", Recordings(3, 40000)));
    Load(World({camera}));
    StartEngine();

    ASSERT_TRUE(simtest::WaitFor([&] {
        const auto states = States(1);
        return !states.empty() && states.back() == PortState::Done;
    }, 30000)) << ::testing::PrintToString(States(1)) << ::testing::PrintToString(log_->Lines());

    const std::vector<PortState> states = States(1);
    const std::vector<PortState> road = {PortState::Detected, PortState::Checking, PortState::Collecting, PortState::ToSimple, PortState::Done};
    EXPECT_TRUE(std::includes(states.begin(), states.end(), road.begin(), road.end()))
        << ::testing::PrintToString(states) << ::testing::PrintToString(log_->Lines());
    EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), GeneratedRecordings(camera));
    EXPECT_EQ(Leds("cam1"), (std::vector<std::string>{"0x31", "0x30"}));
    // The run's report names the firmware the camera gave in simple mode.
    const auto reports = testfiles::RunReports(Destination("10001", "U00001"));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(testfiles::Read(reports.at(1)).find("<tr><th>FWバージョン</th><td>0102</td></tr>"), std::string::npos);
}

// A camera docked in place of the one just sent back to simple mode is not
// taken for it: the port is released and the newcomer goes the whole road.
TEST_F(FullRoadTest, CameraSwappedInDuringTheReturnIsCheckedAsNew)
{
    const Json first = InSimpleMode(MscCamera("first", 1, "10001", "U00001", Recordings(2, 20000)));
    Json second = InSimpleMode(MscCamera("second", 1, "20002", "U00002", Recordings(3, 30000)));
    second.erase("at");
    Json world = World({first, second});
    world["timing"] = {{"simple_return_ms", 2000}};  // away long enough to be swapped
    Load(world);
    StartEngine();

    const wxString sending_back = L"[1:1] シンプルモードに遷移させます";
    ASSERT_TRUE(simtest::WaitFor([&] {
        const auto lines = log_->Lines();
        return std::find(lines.begin(), lines.end(), sending_back) != lines.end();
    }, 30000));
    ASSERT_EQ(simtest::Daemon::Get().Tool("unplug first"), 0);
    ASSERT_EQ(simtest::Daemon::Get().Tool("plug second 1 1 mode=simple"), 0);

    ASSERT_TRUE(simtest::WaitFor([&] {
        const auto states = States(1);
        return !states.empty() && states.back() == PortState::Done;
    }, 30000)) << ::testing::PrintToString(States(1));
    const std::vector<PortState> states = States(1);
    const auto returned = std::find(states.begin(), states.end(), PortState::ToSimple);
    ASSERT_NE(returned, states.end());
    const std::vector<PortState> after(returned, states.end());
    const std::vector<PortState> road = {PortState::ToSimple, PortState::Empty, PortState::Detected, PortState::Checking, PortState::ToMsc,
                                    PortState::Collecting, PortState::ToSimple, PortState::Done};
    EXPECT_EQ(after, road) << ::testing::PrintToString(states);
    EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), GeneratedRecordings(first));
    EXPECT_EQ(SavedRecordings(Destination("20002", "U00002")), GeneratedRecordings(second));
}

// A camera taken out while it is sent back is logged as taken out, never as
// a camera that failed a command, and in the order of the road: before the
// order to go back its record goes at once; once the order is logged, the
// camera is awaited for its return limit and then let go.
TEST_F(FullRoadTest, CameraTakenOutWhileBeingSentBackIsLoggedAsTakenOut)
{
    Timing().simple_return_limit = 1500ms;
    struct Row {
        const char* command;
        int skip;  // of the same command before the one it is taken out at
        std::vector<std::wstring> lines;  // in this order, from the end of the run on
    };
    const Row rows[] = {
        {"set_led", 1, {L"[1:1] ファイル収集が完了しました (2/2)", L"[1:1] カメラ切断"}},
        {"reboot", 0,
         {L"[1:1] ファイル収集が完了しました (2/2)", L"[1:1] シンプルモードに遷移させます",
          L"[1:1] カメラ切断(シンプルモードに遷移中)", L"[1:1] カメラ切断"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        Json camera = InSimpleMode(MscCamera("cam1", 1, "10001", "U00001", Recordings(2, 20000)));
        camera["faults"] = {{"vanish", {{"command", row.command}, {"skip", row.skip}}}};
        Load(World({camera}));
        StartEngine();
        ASSERT_TRUE(WaitForLastState(1, PortState::Empty)) << ::testing::PrintToString(States(1));

        std::vector<wxString> lines = log_->Lines();
        const auto end = std::find(lines.begin(), lines.end(), wxString(row.lines.front()));
        ASSERT_NE(end, lines.end()) << ::testing::PrintToString(lines);
        std::vector<wxString> after;
        for (auto it = end; it != lines.end(); ++it)
            if (it->StartsWith("[1:1] "))
                after.push_back(*it);
        EXPECT_EQ(after, std::vector<wxString>(row.lines.begin(), row.lines.end()));
        for (const wxString& line : lines)
            EXPECT_FALSE(line.EndsWith(" failed")) << line;
        EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), GeneratedRecordings(camera));
        engine_.reset();
        Reset();
    }
}

// The first flush of a run hangs until the test lets it go.
class Hang final : public CopyObserver {
public:
    void Flushed(const fs::path&) override
    {
        std::unique_lock lock(mutex_);
        if (hung_)
            return;
        hung_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool WaitUntilHung()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return hung_; });
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool StillHung()
    {
        std::lock_guard lock(mutex_);
        return hung_ && !released_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hung_ = false, released_ = false;
};

// A destination that stops answering (a failing disk, a share that hangs)
// holds up no other port: the camera there is taken out while its copy
// hangs in its flush, and the port is freed at once; another camera docked
// meanwhile goes its whole road while the flush still hangs.
TEST_F(FullRoadTest, HangingDestinationHoldsUpNoOtherPort)
{
    Hang hang;
    struct Released {
        Hang& hang;
        ~Released() { hang.Release(); }
    } released{hang};

    const Json first = InSimpleMode(MscCamera("first", 1, "10001", "U00001", Recordings(3, 20000)));
    Json second = InSimpleMode(MscCamera("second", 2, "20002", "U00002", Recordings(2, 20000)));
    second.erase("at");
    Load(World({first, second}));
    StartEngine(false, 1, &hang);
    ASSERT_TRUE(hang.WaitUntilHung());

    ASSERT_EQ(simtest::Daemon::Get().Tool("unplug first"), 0);
    ASSERT_TRUE(WaitForLastState(1, PortState::Empty)) << ::testing::PrintToString(States(1));
    ASSERT_EQ(simtest::Daemon::Get().Tool("plug second 1 2 mode=simple"), 0);
    ASSERT_TRUE(WaitForLastState(2, PortState::Done)) << ::testing::PrintToString(States(2));
    EXPECT_EQ(SavedRecordings(Destination("20002", "U00002")), GeneratedRecordings(second));
    // The hung run says nothing more about a port whose record has gone.
    hang.Release();
    engine_.reset();
    EXPECT_EQ(States(1).back(), PortState::Empty);
    EXPECT_TRUE(PartialFiles(save_root_).empty());
}

// The application ends while a run is stuck in a flush that does not return:
// the close does not wait for it past its limit; it is left behind, its
// copy under its temporary name, and its camera keeps the recording.
TEST_F(FullRoadTest, ShutdownLeavesBehindARunStuckInItsFlush)
{
    Timing().wind_down_grace = 100ms;
    Timing().wind_down_limit = 300ms;
    Hang hang;
    struct Released {
        Hang& hang;
        ~Released() { hang.Release(); }
    } released{hang};
    const Json camera = InSimpleMode(MscCamera("cam1", 1, "10001", "U00001", Recordings(2, 20000)));
    Load(World({camera}));
    StartEngine(false, 1, &hang);
    ASSERT_TRUE(hang.WaitUntilHung());

    engine_->Shutdown();
    EXPECT_TRUE(engine_->ShutdownDone());
    EXPECT_TRUE(hang.StillHung());
    ASSERT_EQ(engine_->LeftBehind().size(), 1u);
    const std::vector<wxString> lines = log_->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), wxString(L"[1:1] ファイル収集を終了を待たずに打ち切りました")),
              lines.end());
    EXPECT_EQ(Snapshot(Volume("cam1") / "DCIM"), GeneratedRecordings(camera));

    // Let go, it ends by itself, and nothing is left under a real name.
    hang.Release();
    for (const auto& run : engine_->LeftBehind())
        run->Wait();
    engine_.reset();
    EXPECT_TRUE(PartialFiles(save_root_).empty());
    const auto generated = GeneratedRecordings(camera);
    for (const auto& [path, digest] : SavedRecordings(Destination("10001", "U00001")))
        EXPECT_EQ(generated.at(path), digest) << path;
    EXPECT_EQ(Snapshot(Volume("cam1") / "DCIM"), generated);
}

// A run that cannot collect everything sends the camera back to simple mode
// and holds it there, its LED saying so, until it is taken out.
TEST_F(FullRoadTest, IncompleteRunHoldsTheCameraInSimpleMode)
{
    const Json camera = InSimpleMode(MscCamera("cam1", 1, "10001", "U00001", Recordings(3, 20000)));
    Load(World({camera}));
    // The second recording's name is taken by a folder that cannot be replaced.
    fs::create_directories(Destination("10001", "U00001") / "100MEDIA" / "A0002.MP4" / "inside");
    StartEngine();

    ASSERT_TRUE(simtest::WaitFor([&] {
        const auto states = States(1);
        return std::count(states.begin(), states.end(), PortState::Incomplete) == 2;
    }, 30000)) << ::testing::PrintToString(States(1));
    const std::vector<PortState> states = States(1);
    const std::vector<PortState> end(states.end() - 3, states.end());
    EXPECT_EQ(end, (std::vector<PortState>{PortState::Collecting, PortState::Incomplete, PortState::Incomplete})) << ::testing::PrintToString(states);
    ASSERT_TRUE(simtest::WaitFor([&] {
        const Json c = simtest::Daemon::Get().Camera("cam1");
        return !c["led"].empty() && c["led"].back()["code"] == "0x35";
    }));
    const Json led = simtest::Daemon::Get().Camera("cam1")["led"].back();
    EXPECT_EQ(led["mode"], "simple");
}

// Two cameras with the same IDs, one already in mass-storage mode at start:
// each disk goes to the port it sits at, so the docked camera is collected
// from its own disk and the other one is left alone.
TEST_F(FullRoadTest, DiskGoesToThePortItSitsAt)
{
    const Json early = MscCamera("early", 1, "10001", "U00001", Recordings(2, 11000));
    const Json docked = InSimpleMode(MscCamera("docked", 2, "10001", "U00001", Recordings(3, 22000)));
    Load(World({early, docked}));
    StartEngine();

    ASSERT_TRUE(simtest::WaitFor([&] {
        const auto states = States(2);
        return !states.empty() && states.back() == PortState::Done;
    }, 30000)) << ::testing::PrintToString(States(2));
    EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), GeneratedRecordings(docked));
    EXPECT_EQ(States(1), std::vector<PortState>{PortState::MscAtStart});
    EXPECT_TRUE(ScsiCommands("early").empty());
    EXPECT_EQ(simtest::Daemon::Get().Camera("early")["mode"], "msc");
}

// Closing the application while four cameras are being collected: each run
// ends after the file in hand, nothing is left half-written, every camera is
// sent back to simple mode, and every thread has ended when Shutdown()
// returns.
TEST_F(FullRoadTest, ShutdownDuringCollectionSendsEveryCameraBack)
{
    if (!simtest::Daemon::Get().CanThrottle())
        GTEST_SKIP() << "the simulator cannot slow reads down here";
    std::vector<Json> cameras;
    for (int port = 1; port <= 4; ++port) {
        const std::string n = std::to_string(port);
        Json camera = InSimpleMode(MscCamera("cam" + n, port, "1000" + n, "U0000" + n, Recordings(24, 100000)));
        camera["faults"] = {{"read_rate", {{"bps", 400000}}}};  // a quarter of a second per file
        cameras.push_back(camera);
    }
    Load(World(cameras));
    StartEngine();

    // Every camera has collected its first file and is on with the others.
    ASSERT_TRUE(simtest::WaitFor([&] {
        for (int port = 1; port <= 4; ++port)
            if (PortEvents(port, ID_SAVE_PROGRESS).size() < 2)
                return false;
        return true;
    }, 60000));
    engine_->Shutdown();
    EXPECT_TRUE(engine_->ShutdownDone());

    for (int port = 1; port <= 4; ++port) {
        const std::string n = std::to_string(port);
        SCOPED_TRACE("cam" + n);
        const auto states = PortEvents(port);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back().state, PortState::Stopped);
        // What was collected is whole and named as on the camera; the rest
        // stays on the camera.
        const fs::path destination = Destination("1000" + n, "U0000" + n);
        const auto collected = SavedRecordings(destination);
        const auto generated = GeneratedRecordings(cameras[port - 1]);
        EXPECT_LT(collected.size(), generated.size());
        for (const auto& [path, digest] : collected)
            EXPECT_EQ(generated.at(path), digest) << path;
        // ... and listed in the run's manifest, which checks.
        EXPECT_TRUE(testfiles::ManifestsCheck(destination));
        EXPECT_EQ(testfiles::ManifestEntries(destination).size(), collected.size());
        EXPECT_EQ(states.back().text, std::to_string(collected.size()) + "/24");
        EXPECT_TRUE(PartialFiles(save_root_).empty());
        WaitUntilBackInSimpleMode("cam" + n);
    }
}

// The application ends while a long file is being copied: after the grace
// the copy is given up, nothing is left under its name, the camera keeps it
// and is sent back.
TEST_F(FullRoadTest, ShutdownGivesUpAFileThatOutlastsTheGrace)
{
    if (!simtest::Daemon::Get().CanThrottle())
        GTEST_SKIP() << "the simulator cannot slow reads down here";
    Json files = Recordings(1, 100000);
    files.push_back({{"path", "DCIM/101MEDIA/B0001.MP4"}, {"size", 2000000}});
    Json camera = InSimpleMode(MscCamera("cam1", 1, "10001", "U00001", files));
    camera["faults"] = {{"read_rate", {{"bps", 400000}}}};  // five seconds for the long file
    Load(World({camera}));
    Timing().wind_down_grace = 300ms;
    // The long file's reading takes its five seconds: the run is not taken
    // for stuck meanwhile.
    Timing().wind_down_limit = 20s;
    StartEngine();

    ASSERT_TRUE(simtest::WaitFor([&] { return PortEvents(1, ID_SAVE_PROGRESS).size() >= 2; }, 60000));
    engine_->Shutdown();
    EXPECT_TRUE(engine_->ShutdownDone());

    const auto states = PortEvents(1);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().state, PortState::Stopped);
    EXPECT_EQ(states.back().text, "1/2");
    const fs::path destination = Destination("10001", "U00001");
    EXPECT_EQ(SavedRecordings(destination).size(), 1u);
    EXPECT_FALSE(fs::exists(destination / "101MEDIA" / "B0001.MP4"));
    EXPECT_TRUE(PartialFiles(save_root_).empty());
    EXPECT_TRUE(testfiles::ManifestsCheck(destination));
    WaitUntilBackInSimpleMode("cam1");
    EXPECT_EQ(Snapshot(Volume("cam1") / "DCIM"), GeneratedRecordings(camera));
}

}  // namespace
}  // namespace coltest
