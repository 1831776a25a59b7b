// The volume scanner against the simulator, one scan at a time: which disks
// it hands on to which port record, and what it logs on the way.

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

TEST_F(ScannerTest, UnsetCameraIdIsNeverHandedOnAndNotLogged)
{
    Load(World({MscCamera("cam1", 1, "00000", "U00001", Json::array())}));
    PortRecord* record = AddRecord(1, ST_MSC, "00000", "U00001");

    Scan(3);

    EXPECT_EQ(record->state, ST_MSC);
    EXPECT_FALSE(record->save_started);
    EXPECT_TRUE(log_->Lines().empty());
    EXPECT_TRUE(Events().empty());
}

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

TEST_F(ScannerTest, IdentityFileProblemsAreLoggedOnEveryScan)
{
    struct Row {
        const char* mode;
        const wchar_t* format;
    };
    const Row rows[] = {
        {"missing", L"%sが存在しません"},
        {"unreadable", L"%sを開けませんでした"},
        {"directory", L"%sを開けませんでした"},
    };
    for (const Row& row : rows) {
        Json camera = MscCamera("cam1", 1, "10001", "U00001", Json::array());
        camera["faults"] = {{"idtxt", row.mode}};
        Load(World({camera}));
        PortRecord* record = AddRecord(1, ST_MSC, "10001", "U00001");
        const wxString path = PathText(*platform::Devices().DriveRoot(Letter("cam1")) / "ID.txt");

        Scan(2);

        const wxString line = wxString::Format(row.format, path);
        EXPECT_EQ(log_->Lines(), (Lines{line, line})) << row.mode;
        EXPECT_EQ(record->state, ST_MSC);
        EXPECT_TRUE(Events().empty());
        Reset();
    }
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
