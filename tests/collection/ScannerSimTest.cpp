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

namespace coltest {
namespace {

using Event = EventRecorder::Event;
using Lines = std::vector<wxString>;

class ScannerTest : public CollectionTest {
protected:
    void Scan(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            scanner_.ScanVolume();
    }

    MyVolumeThread scanner_{ports_, false, false};
};

TEST_F(ScannerTest, KnownDiskIsNotProcessedAgainUntilItDisappears)
{
    // A camera found in mass-storage mode at start-up: its record has empty
    // IDs, and so has this identity file.
    Json camera = MscCamera("cam1", 1, "10001", "U00001", Json::array());
    camera["faults"] = {{"idtxt", {{"mode", "mismatch"}, {"content", "\r\n\r\n"}}}};
    Load(World({camera}));
    PortRecord* record = AddRecord(1, ST_MSC_AT_START, "", "", false, false);

    Scan();
    EXPECT_EQ(record->state, ST_MSC_AT_START_FOUND);

    record->state = ST_MSC_AT_START;
    Scan(3);
    EXPECT_EQ(record->state, ST_MSC_AT_START);

    ASSERT_EQ(simtest::Daemon::Get().Tool("unplug cam1"), 0);
    Scan();
    ASSERT_EQ(simtest::Daemon::Get().Tool("plug cam1 mode=msc"), 0);
    ASSERT_TRUE(simtest::WaitFor([&] { return Letter("cam1") != 0; }));
    Scan();
    EXPECT_EQ(record->state, ST_MSC_AT_START_FOUND);
    EXPECT_TRUE(Events().empty());
}

TEST_F(ScannerTest, OnlyTheFirstOfTwoDisksWithTheSameIdsIsHandedOn)
{
    Load(World({MscCamera("cam1", 1, "10001", "U00001", Json::array()),
                MscCamera("cam2", 2, "10001", "U00001", Json::array())}));
    PortRecord* record = AddRecord(1, ST_MSC, "10001", "U00001");

    Scan();
    EXPECT_TRUE(record->save_started);
    EXPECT_EQ(record->drive, Letter("cam1"));
    EXPECT_EQ(WaitForEnd(record), ST_TO_SIMPLE);
    Scan(2);

    EXPECT_EQ(record->drive, 'D');
    EXPECT_FALSE(ScsiCommands("cam1").empty());
    EXPECT_TRUE(ScsiCommands("cam2").empty());
}

// The disk sits at the port of a camera waiting for its volume, but its
// identity file does not prove it to be that camera's: the problem is logged
// once for this arrival, and after the limit the port is held.
TEST_F(ScannerTest, IdentityFileProblemsAreLoggedOnceAndHoldThePort)
{
    Timing.volume_check_limit = std::chrono::milliseconds(300);
    struct Row {
        Json fault;
        const wchar_t* format;  // %s: the identity file's path
    };
    const Row rows[] = {
        {{{"mode", "missing"}}, L"[1:1] %sが存在しません"},
        {{{"mode", "unreadable"}}, L"[1:1] %sを開けませんでした"},
        {{{"mode", "directory"}}, L"[1:1] %sを開けませんでした"},
        {{{"mode", "mismatch"}, {"content", "20002\r\nU00002\r\n"}}, L"[1:1] %sのIDがカメラのIDと一致しません (20002 / U00002)"},
        {{{"mode", "mismatch"}, {"content", "00000\r\nU00001\r\n"}}, L"[1:1] %sのIDがカメラのIDと一致しません (00000 / )"},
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
        PortRecord* record = AddRecord(1, ST_MSC, "10001", "U00001");
        const wxString path = PathText(*platform::Devices().DriveRoot(Letter(name)) / "ID.txt");

        Scan(3);
        EXPECT_EQ(log_->Lines(), (Lines{wxString::Format(row.format, path)}));
        EXPECT_EQ(record->state, ST_MSC);
        EXPECT_TRUE(Events().empty());

        std::this_thread::sleep_for(Timing.volume_check_limit);
        Scan(2);
        EXPECT_EQ(record->state, ST_RUN_FAILED);
        EXPECT_FALSE(record->save_started);
        EXPECT_EQ(Events(), (std::vector<Event>{{ID_PORT_STATE, ST_RUN_FAILED, 1 * 256 + 1, ""}}));
        ASSERT_FALSE(log_->Lines().empty());
        EXPECT_EQ(log_->Lines().back(), L"[1:1] ファイル収集を開始できませんでした");
        EXPECT_TRUE(ScsiCommands(name).empty());
        Reset();
    }
}

// A camera that never shows a usable volume (here: none at all) is held too.
TEST_F(ScannerTest, CameraWithoutAVolumeIsHeldAfterTheLimit)
{
    Timing.volume_wait_limit = std::chrono::milliseconds(300);
    Load(World({}));
    PortRecord* record = AddRecord(3, ST_MSC, "10003", "U00003");
    Scan();
    EXPECT_EQ(record->state, ST_MSC);
    std::this_thread::sleep_for(Timing.volume_wait_limit);
    Scan();
    EXPECT_EQ(record->state, ST_RUN_FAILED);
    EXPECT_EQ(log_->Lines(), (Lines{L"[1:3] カメラのドライブが見つかりませんでした"}));
    EXPECT_EQ(Events(), (std::vector<Event>{{ID_PORT_STATE, ST_RUN_FAILED, 3 * 256 + 1, ""}}));
}

TEST_F(ScannerTest, CollectionThatCannotStartIsReported)
{
    Load(World({MscCamera("cam1", 1, "10001", "U00001", Json::array())}));
    PortRecord* record = AddRecord(1, ST_MSC, "10001", "U00001", false);

    Scan();

    EXPECT_EQ(record->state, ST_RUN_FAILED);
    EXPECT_TRUE(record->save_started);
    EXPECT_EQ(record->save_thread, nullptr);
    EXPECT_EQ(log_->Lines(), (Lines{L"[1:1] システムエラー: Run() failed"}));
    EXPECT_EQ(Events(), (std::vector<Event>{{ID_PORT_STATE, ST_RUN_FAILED, 1 * 256 + 1, ""}}));
}

}  // namespace
}  // namespace coltest
