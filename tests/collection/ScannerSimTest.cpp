// The volume scanner against the simulator, one scan at a time: which disks
// it hands on to which port record, and what it logs on the way.

#include <thread>

#include <gtest/gtest.h>

#include "CollectionWorld.h"
#include "collection/MyVolumeThread.h"
#include "collection/PathText.h"
#include "platform/Devices.h"
#include "supervision/PortState.h"
#include "supervision/PortTable.h"
#include "tests/support/RecordingClock.h"

namespace coltest {
namespace {

using Event = EventRecorder::Event;
using Lines = std::vector<wxString>;

class ScannerTest : public CollectionTest {
protected:
    // Scans, and has what the scan said committed.
    void Scan(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            scanner_.ScanVolume();
            desk_->Settle();
        }
    }

    MyVolumeThread scanner_{ports_, SaveMethod::Copy, SameNamePolicy::Overwrite};
};

// Between the scan that proves a camera's volume and the start of its run
// (the engine takes the scanner's news when it is free), the camera is taken
// out and another docked at its port, mounted on the same letter: the run
// touches neither volume (no command, nothing in the first camera's folder)
// and its port says that its camera left.
TEST_F(ScannerTest, RunLeavesAloneAnotherVolumeUnderTheProvenLetter)
{
    Json second = MscCamera("cam2", 1, "10002", "U00002", Recordings(2, 10000));
    second["plugged"] = false;
    Load(World({MscCamera("cam1", 1, "10001", "U00001", Recordings(2, 10000)), second}));
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
    const char letter = Letter("cam1");
    {
        const auto held = desk_->Hold();
        scanner_.ScanVolume();
        ASSERT_EQ(simtest::Daemon::Get().Tool("unplug cam1"), 0);
        ASSERT_EQ(simtest::Daemon::Get().Tool("plug cam2 1 1 mode=msc"), 0);
        ASSERT_TRUE(simtest::WaitFor([&] { return Letter("cam2") == letter; }));
    }
    desk_->Settle();
    ASSERT_EQ(WaitForEnd(record), PortState::Incomplete);
    EXPECT_TRUE(ScsiCommands("cam1").empty());
    EXPECT_TRUE(ScsiCommands("cam2").empty());
    EXPECT_TRUE(SavedRecordings(Destination("10001", "U00001")).empty());
}

TEST_F(ScannerTest, KnownDiskIsNotProcessedAgainUntilItDisappears)
{
    // A camera found in mass-storage mode at start-up: its record has empty
    // IDs, and so has this identity file.
    Json camera = MscCamera("cam1", 1, "10001", "U00001", Json::array());
    camera["faults"] = {{"idtxt", {{"mode", "mismatch"}, {"content", "\r\n\r\n"}}}};
    Load(World({camera}));
    PortRecord* record = AddRecord(1, PortState::MscAtStart, "", "", false, false);

    Scan();
    EXPECT_EQ(record->State(), PortState::MscAtStartFound);

    record->Enter(PortState::MscAtStart);
    Scan(3);
    EXPECT_EQ(record->State(), PortState::MscAtStart);

    ASSERT_EQ(simtest::Daemon::Get().Tool("unplug cam1"), 0);
    Scan();
    ASSERT_EQ(simtest::Daemon::Get().Tool("plug cam1 mode=msc"), 0);
    ASSERT_TRUE(simtest::WaitFor([&] { return Letter("cam1") != 0; }));
    Scan();
    EXPECT_EQ(record->State(), PortState::MscAtStartFound);

    // Taken out and docked again between two scans: another arrival all the
    // same.
    record->Enter(PortState::MscAtStart);
    ASSERT_EQ(simtest::Daemon::Get().Tool("unplug cam1"), 0);
    ASSERT_EQ(simtest::Daemon::Get().Tool("plug cam1 mode=msc"), 0);
    ASSERT_TRUE(simtest::WaitFor([&] { return Letter("cam1") != 0; }));
    Scan();
    EXPECT_EQ(record->State(), PortState::MscAtStartFound);

    // The record it was handed to goes, another comes at its place: the disk
    // is handed to that one.
    RemoveRecord(record);
    PortRecord* next = AddRecord(1, PortState::MscAtStart, "", "", false, false);
    Scan();
    EXPECT_EQ(next->State(), PortState::MscAtStartFound);
    EXPECT_TRUE(Events().empty());
}

TEST_F(ScannerTest, OnlyTheFirstOfTwoDisksWithTheSameIdsIsHandedOn)
{
    Load(World({MscCamera("cam1", 1, "10001", "U00001", Json::array()),
                MscCamera("cam2", 2, "10001", "U00001", Json::array())}));
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");

    Scan();
    EXPECT_TRUE(Order(record).has_value());
    EXPECT_EQ(Order(record)->drive, Letter("cam1"));
    EXPECT_EQ(WaitForEnd(record), PortState::ToSimple);
    Scan(2);

    EXPECT_EQ(Order(record)->drive, 'D');
    EXPECT_FALSE(ScsiCommands("cam1").empty());
    EXPECT_TRUE(ScsiCommands("cam2").empty());
}

// The disk sits at the port of a camera waiting for its volume, but its
// identity file does not prove it to be that camera's: the problem is logged
// once for this arrival, and after the limit the port is held.
TEST_F(ScannerTest, IdentityFileProblemsAreLoggedOnceAndHoldThePort)
{
    RecordingClock clock;
    DelegatingClock::Scope use(clock_, clock);
    struct Row {
        Json fault;
        const wchar_t* format;  // %s: the identity file's path
    };
    const Row rows[] = {
        {{{"mode", "missing"}}, L"[1:1] %sが存在しません"},
        {{{"mode", "unreadable"}}, L"[1:1] %sを開けませんでした"},
        {{{"mode", "directory"}}, L"[1:1] %sを開けませんでした"},
        {{{"mode", "mismatch"}, {"content", std::string(300, '1') + "\r\nU00001\r\n"}}, L"[1:1] %sのIDが長すぎます"},
    };
    int arrival = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault.dump());
        // A camera of its own each time: the scanner knows a held disk until
        // it has gone.
        const std::string name = "cam" + std::to_string(++arrival);
        Json camera = MscCamera(name, 1, "10001", "U00001", Json::array());
        camera["faults"] = {{"idtxt", row.fault}};
        Load(World({camera}));
        PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
        const wxString path = PathText(*platform::Devices().DriveRoot(Letter(name)) / "ID.txt");

        Scan(3);
        EXPECT_EQ(log_->Lines(), (Lines{wxString::Format(row.format, path)}));
        EXPECT_EQ(record->State(), PortState::Msc);
        EXPECT_TRUE(Events().empty());

        clock.Advance(Timing().volume_check_limit);
        Scan(2);
        EXPECT_EQ(record->State(), PortState::RunFailed);
        EXPECT_FALSE(Order(record).has_value());
        EXPECT_EQ(Events(), (std::vector<Event>{{ID_PORT_STATE, PortState::RunFailed, 1 * 256 + 1, ""}}));
        ASSERT_FALSE(log_->Lines().empty());
        EXPECT_EQ(log_->Lines().back(), L"[1:1] ファイル収集を開始できませんでした");
        EXPECT_TRUE(ScsiCommands(name).empty());
        Reset();
    }
}

// The disk at the port of a camera waiting for its volume names other IDs:
// it is another camera. The record's camera has gone (its IDs are free
// again), and the camera there is sent back to simple mode, to be checked
// there; nothing of it is collected.
TEST_F(ScannerTest, AnotherCamerasVolumeEndsTheRecordAndSendsThatCameraBack)
{
    struct Row {
        std::string content;
        const wchar_t* format;  // %s: the identity file's path
    };
    const Row rows[] = {
        {"20002\r\nU00002\r\n", L"[1:1] %sのIDがカメラのIDと一致しません (20002 / U00002)"},
        {"00000\r\nU00001\r\n", L"[1:1] %sのIDがカメラのIDと一致しません (00000 / )"},
    };
    int arrival = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content);
        const std::string name = "cam" + std::to_string(++arrival);
        Json camera = MscCamera(name, 1, "10001", "U00001", Recordings(2, 1000));
        camera["faults"] = {{"idtxt", {{"mode", "mismatch"}, {"content", row.content}}}};
        Load(World({camera}));
        PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
        const wxString path = PathText(*platform::Devices().DriveRoot(Letter(name)) / "ID.txt");

        Scan();
        ASSERT_TRUE(Order(record).has_value());
        EXPECT_EQ(Order(record)->purpose, RunPurpose::SendBack);
        EXPECT_EQ(Events(), (std::vector<Event>{{ID_PORT_STATE, PortState::MscArrived, 1 * 256 + 1, ""},
                                                {ID_PORT_STATE, PortState::ArrivedToSimple, 1 * 256 + 1, ""}}));
        {
            std::lock_guard lock(ports_.PortTableLock);
            EXPECT_FALSE(record->identity.has_value());
        }
        ASSERT_TRUE(simtest::WaitFor([&] { return simtest::Daemon::Get().Camera(name)["mode"] == "simple"; }));
        Collection(record)->Wait();
        EXPECT_EQ(record->Facts().awaiting, ModeChange::ToSimple);
        EXPECT_EQ(ScsiCommands(name), (std::vector<std::string>{"chk_psw:1", "set_led:1", "reboot:1"}));
        EXPECT_EQ(Leds(name), std::vector<std::string>{"0x31"});
        EXPECT_EQ(log_->Lines(), (Lines{wxString::Format(row.format, path), L"[1:1] カメラ切断",
                                        L"[1:1] シンプルモードに遷移させます"}));
        EXPECT_TRUE(Snapshot(save_root_).empty()) << "nothing collected";
        Reset();
    }
}

TEST_F(ScannerTest, CollectionThatCannotStartIsReported)
{
    Load(World({MscCamera("cam1", 1, "10001", "U00001", Json::array())}));
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001", false);

    Scan();

    EXPECT_EQ(record->State(), PortState::RunFailed);
    EXPECT_TRUE(Order(record).has_value());
    EXPECT_EQ(Collection(record), nullptr);
    EXPECT_EQ(log_->Lines(), (Lines{L"[1:1] システムエラー: Run() failed"}));
    EXPECT_EQ(Events(), (std::vector<Event>{{ID_PORT_STATE, PortState::RunFailed, 1 * 256 + 1, ""}}));
}

}  // namespace
}  // namespace coltest
