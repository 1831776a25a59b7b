// The scanner's reading of the identity file, and its choice of drive letter
// on a scripted machine whose disks and letters the test sets up.

#include <fstream>

#include <gtest/gtest.h>

#include "Recorders.h"
#include "collection/MyVolumeThread.h"
#include "collection/PathText.h"
#include "platform/Devices.h"
#include "supervision/PortDesk.h"
#include "supervision/PortState.h"
#include "supervision/PortTable.h"
#include "supervision/SharedPorts.h"
#include "tests/support/PortRecords.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using Status = CameraIdentityFile::Status;

TEST(ReadCameraIdentityFile, TakesTwoBoundedLines)
{
    TempFolder temp;
    // One character over the limit, the shortest line that must be refused.
    const std::string long_line(kIdentityLineLimit + 1, 'A');
    struct Row {
        std::string content;
        Status status;
        std::string camera_id;
        std::string user_id;
    };
    // Either line ending is accepted, the last line may lack one, and whatever follows the second
    // line is ignored, even a megabyte of it. A missing second line reads as an empty user ID. A
    // line over the limit makes the file unusable, except after the camera ID 00000, where the
    // second line no longer matters and the user ID stays empty.
    const Row rows[] = {
        {"10001\r\nU00001\r\n", Status::Read, "10001", "U00001"},
        {"10001\nU00001\nthird line\n", Status::Read, "10001", "U00001"},
        {"10001\r\nU00001", Status::Read, "10001", "U00001"},
        {"10001\r\n", Status::Read, "10001", ""},
        {"\r\n\r\n", Status::Read, "", ""},
        {long_line + "\r\nU00001\r\n", Status::Unusable, "", ""},
        {"10001\r\n" + long_line + "\r\n", Status::Unusable, "", ""},
        {"10001\r\nU00001\r\n" + std::string(1 << 20, 'x'), Status::Read, "10001", "U00001"},
        {"00000\r\n" + long_line, Status::Read, "00000", ""},
    };
    for (const Row& row : rows) {
        const fs::path file = temp.path() / "ID.txt";
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before it is read. Truncating matters because the rows share one file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.content;
        const CameraIdentityFile read = ReadCameraIdentityFile(file);
        EXPECT_EQ(read.status, row.status) << row.content.substr(0, 40);
        // The IDs are compared just for files that could be read; for the others the status is the
        // whole result.
        if (row.status == Status::Read) {
            EXPECT_EQ(read.camera_id, row.camera_id);
            EXPECT_EQ(read.user_id, row.user_id);
        }
    }
    // A file that is not there and a path that exists but is no readable file, here a folder, must
    // give different statuses.
    EXPECT_EQ(ReadCameraIdentityFile(temp.path() / "none.txt").status, Status::Missing);
    fs::create_directory(temp.path() / "folder.txt");
    EXPECT_EQ(ReadCameraIdentityFile(temp.path() / "folder.txt").status, Status::NotOpenable);
}

// A machine with the disks and drive letters a test gives it.
class ScriptedDevices : public platform::DeviceServices {
public:
    // What stands behind one drive letter: its type, the device name that ties it to an entry in
    // the disk list, and the folder that plays its root.
    struct Letter {
        platform::DriveType type;
        std::string device;
        fs::path root;
    };
    std::vector<platform::DiskInfo> disks;
    std::map<char, Letter> letters;

    std::optional<std::vector<platform::DiskInfo>> ListDisks() override { return disks; }
    std::uint32_t LogicalDrives() override
    {
        // Bit 0 stands for A, as in the Windows call: letters C and E give 4 + 16 = 20.
        std::uint32_t mask = 0;
        for (const auto& [letter, _] : letters)
            mask |= 1u << (letter - 'A');
        return mask;
    }
    std::vector<std::string> LogicalDriveStrings() override { return {}; }
    platform::DriveType GetDriveType(char letter) override
    {
        // Looked up with count first, because operator[] would insert an unknown letter and
        // LogicalDrives would then report it.
        return letters.count(letter) ? letters[letter].type : platform::DriveType::NoRootDir;
    }
    std::optional<std::string> DeviceBehindDrive(char letter) override
    {
        if (!letters.count(letter))
            return std::nullopt;
        return letters[letter].device;
    }
    std::optional<fs::path> DriveRoot(char letter) override
    {
        if (!letters.count(letter))
            return std::nullopt;
        return letters[letter].root;
    }
    std::unique_ptr<platform::VolumeHandle> OpenVolume(char) override { return nullptr; }
};

PortRecord* AddRecord(SharedPorts& ports, std::uint8_t port, PortState state, const std::string& camera_id,
                      const std::string& user_id)
{
    // The table takes ownership. The raw pointer is fetched before the move and is valid as long
    // as the table keeps the record, so callers may use it while the SharedPorts lives.
    auto record = MakePortRecord(1, port, state, CameraIds{camera_id, user_id});
    PortRecord* raw = record.get();
    std::lock_guard lock(ports.PortTableLock);
    ports.table.Append(std::move(record));
    return raw;
}

TEST(ScanVolume, OnlyRemovableLettersOfTheCameraDiskAreExamined)
{
    TempFolder temp;
    auto volume_with_ids = [&](const std::string& name, const std::string& ids) {
        const fs::path root = temp.path() / name;
        fs::create_directories(root);
        std::ofstream(root / "ID.txt", std::ios::binary) << ids;
        return root;
    };
    const fs::path on_fixed = volume_with_ids("fixed", "11111\r\nAAAAAA\r\n");
    const fs::path on_removable = volume_with_ids("removable", "22222\r\nBBBBBB\r\n");
    const fs::path other_disk = volume_with_ids("other", "33333\r\nCCCCCC\r\n");
    const std::string camera_iface =
        "\\\\?\\usbstor#disk&ven_ambarell&prod_a9_dsc_evk_platf&rev_1000#0001&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
    const std::string stick_iface =
        "\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_8.07#0002&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";

    struct Row {
        const char* what;
        std::map<char, ScriptedDevices::Letter> letters;
        std::vector<PortState> states;  // of the records for 11111, 22222, 33333 after a scan
    };
    const Row rows[] = {
        {"fixed letter before the removable one",
         {{'C', {platform::DriveType::Fixed, "\\Device\\00000040", on_fixed}},
          {'E', {platform::DriveType::Removable, "\\device\\00000040", on_removable}}},
         {PortState::MscAtStart, PortState::MscAtStartFound, PortState::MscAtStart}},
        {"only a fixed letter",
         {{'C', {platform::DriveType::Fixed, "\\Device\\00000040", on_fixed}}},
         {PortState::MscAtStart, PortState::MscAtStart, PortState::MscAtStart}},
        {"removable letter of a disk that is no camera",
         {{'F', {platform::DriveType::Removable, "\\Device\\00000041", other_disk}}},
         {PortState::MscAtStart, PortState::MscAtStart, PortState::MscAtStart}},
    };
    for (const Row& row : rows) {
        ScriptedDevices devices;
        devices.disks = {{camera_iface, "USBSTOR\\DISK&VEN_AMBARELL&PROD_A9_DSC_EVK_PLATF&REV_1000\\0001&0",
                          "\\Device\\00000040", std::nullopt},
                         {stick_iface, "USBSTOR\\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_8.07\\0002&0",
                          "\\Device\\00000041", std::nullopt}};
        devices.letters = row.letters;
        EventRecorder window;
        SharedPorts ports(std::make_shared<EventSink>(&window), Services{SystemWallClock(), TimingTable{}, devices});
        std::vector<PortRecord*> records = {AddRecord(ports, 1, PortState::MscAtStart, "11111", "AAAAAA"),
                                            AddRecord(ports, 2, PortState::MscAtStart, "22222", "BBBBBB"),
                                            AddRecord(ports, 3, PortState::MscAtStart, "33333", "CCCCCC")};
        LogRecorder log;
        {
            MyVolumeThread scanner(ports, SaveMethod::Copy, SameNamePolicy::Overwrite);
            scanner.ScanVolume();
            PortDesk(ports).TakeNews();
        }
        std::vector<PortState> states;
        for (PortRecord* record : records)
            states.push_back(record->State());
        EXPECT_EQ(states, row.states) << row.what;
        EXPECT_TRUE(log.Lines().empty()) << row.what;
        EXPECT_TRUE(window.Events().empty()) << row.what;
    }
}

}  // namespace

namespace {

// Where the system cannot tell a disk's USB place, the identity file alone
// finds the record: an unset camera ID is passed over without a word, a
// missing file is logged once for the disk's arrival, and a file naming a
// waiting camera's IDs hands the disk on.
TEST(ScanVolume, WithoutAPlaceTheIdentityFileAloneFindsTheRecord)
{
    TempFolder temp;
    const std::string camera_iface =
        "\\\\?\\usbstor#disk&ven_ambarell&prod_a9_dsc_evk_platf&rev_1000#0001&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
    struct Row {
        const char* what;
        std::optional<std::string> id_file;  // none: no file
        std::vector<std::wstring> lines;
        PortState state;
    };
    const Row rows[] = {
        {"unset camera ID", "00000\r\nU00001\r\n", {}, PortState::Msc},
        {"no identity file", std::nullopt, {L"%sが存在しません"}, PortState::Msc},
        {"the waiting camera's IDs", "10001\r\nU00001\r\n", {L"[1:1] システムエラー: Run() failed"}, PortState::RunFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path root = temp.path() / row.what;
        fs::create_directories(root);
        if (row.id_file)
            std::ofstream(root / "ID.txt", std::ios::binary) << *row.id_file;
        ScriptedDevices devices;
        devices.disks = {{camera_iface, "USBSTOR\\DISK&VEN_AMBARELL&PROD_A9_DSC_EVK_PLATF&REV_1000\\0001&0",
                          "\\Device\\00000040", std::nullopt}};
        devices.letters = {{'E', {platform::DriveType::Removable, "\\Device\\00000040", root}}};
        EventRecorder window;
        SharedPorts ports(std::make_shared<EventSink>(&window), Services{SystemWallClock(), TimingTable{}, devices});
        PortRecord* record = AddRecord(ports, 1, PortState::Msc, "10001", "U00001");
        LogRecorder log;
        {
            MyVolumeThread scanner(ports, SaveMethod::Copy, SameNamePolicy::Overwrite);
            for (int i = 0; i < 3; ++i) {
                scanner.ScanVolume();
                PortDesk(ports).TakeNews();
            }
        }
        std::vector<wxString> expected;
        for (const std::wstring& line : row.lines) {
            wxString text(line);
            text.Replace("%s", PathText(root / "ID.txt"));
            expected.push_back(text);
        }
        EXPECT_EQ(log.Lines(), expected);
        EXPECT_EQ(record->State(), row.state);
    }
}

}  // namespace
