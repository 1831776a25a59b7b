// The Windows device services on a scripted machine: which volumes the setup
// services' answers become, how drive letters, their types and devices are
// read, and how one SCSI request is laid out for the pass-through service.

#include <gtest/gtest.h>

#include <cstring>

#include "camera/MscCommands.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsDeviceServices.h"
#include "tests/platform/ScriptedWindows.h"

namespace {

using platform::DriveType;
using platform::windows::InterfaceDevice;
using platform::windows::Narrow;
using platform::windows::WindowsDeviceServices;

// A camera's volume as Windows names it: the volume's interface path and
// instance ID carry the USB disk's identity, its device object is the
// volume's.
const std::wstring kCameraInterface =
    L"\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk&Ven_AMBARELL&Prod_A9_DSC_EVK_PLATF&Rev_1000#0123456789&0#"
    L"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
// The same volume as above in the instance ID's spelling, with backslashes and upper case. Because
// the two texts differ, a mix-up of the path and the ID in ListDisks fails the comparison.
const std::wstring kCameraInstance =
    L"STORAGE\\VOLUME\\_??_USBSTOR#DISK&VEN_AMBARELL&PROD_A9_DSC_EVK_PLATF&REV_1000#0123456789&0#"
    L"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";

// Builds a device with every property readable; a test then resets one optional to model a
// property that could not be read. The type is stored beside the object name, since ListDisks
// keeps the name for REG_SZ and drops it for REG_EXPAND_SZ.
InterfaceDevice Volume(const std::wstring& path, const std::wstring& instance, const std::wstring& object,
                       DWORD type = REG_SZ)
{
    InterfaceDevice device;
    // Without this flag the device would end the list instead of being reported.
    device.has_interface = true;
    device.interface_path = path;
    device.instance_id = instance;
    device.device_object_name = std::make_pair(type, object);
    return device;
}

TEST(WindowsListDisks, ReportsEveryReadableVolumeOfTheVolumeInterfaceClass)
{
    // The path "x" is a placeholder, reset on the next line. The interface flag stays set, so this
    // device is skipped and the scan goes on to the ones after it.
    InterfaceDevice no_path = Volume(L"x", L"STORAGE\\VOLUME\\2", L"\\Device\\HarddiskVolume2");
    no_path.interface_path.reset();
    InterfaceDevice no_instance = Volume(L"\\\\?\\STORAGE#Volume#3", L"", L"\\Device\\HarddiskVolume3");
    no_instance.instance_id.reset();
    InterfaceDevice no_object = Volume(L"\\\\?\\STORAGE#Volume#4", L"STORAGE\\VOLUME\\4", L"");
    no_object.device_object_name.reset();
    // Left as constructed, with no interface flag. Placed between two good volumes below, it shows
    // that the second one is not reached.
    InterfaceDevice no_interface;

    struct Disk {
        std::string interface_path, instance_id, device_object_name;
    };
    struct Row {
        const char* what;
        std::vector<InterfaceDevice> devices;
        std::vector<Disk> disks;
    };
    // An empty third string means that the volume is still reported but its device object is
    // unknown. A missing path or instance ID costs the whole entry.
    const Row rows[] = {
        {"camera volume",
         {Volume(kCameraInterface, kCameraInstance, L"\\Device\\HarddiskVolume7")},
         {{Narrow(kCameraInterface), Narrow(kCameraInstance), "\\Device\\HarddiskVolume7"}}},
        {"unreadable path or instance ID: skipped",
         {no_path, no_instance, Volume(L"\\\\?\\STORAGE#Volume#5", L"STORAGE\\VOLUME\\5", L"\\Device\\HarddiskVolume5")},
         {{"\\\\?\\STORAGE#Volume#5", "STORAGE\\VOLUME\\5", "\\Device\\HarddiskVolume5"}}},
        {"device object name unreadable or not a plain string: reported without one",
         {no_object, Volume(L"\\\\?\\STORAGE#Volume#6", L"STORAGE\\VOLUME\\6", L"\\Device\\HarddiskVolume6",
                            REG_EXPAND_SZ)},
         {{"\\\\?\\STORAGE#Volume#4", "STORAGE\\VOLUME\\4", ""},
          {"\\\\?\\STORAGE#Volume#6", "STORAGE\\VOLUME\\6", ""}}},
        {"a device without an interface ends the list",
         {Volume(L"\\\\?\\STORAGE#Volume#1", L"STORAGE\\VOLUME\\1", L"\\Device\\HarddiskVolume1"), no_interface,
          Volume(kCameraInterface, kCameraInstance, L"\\Device\\HarddiskVolume7")},
         {{"\\\\?\\STORAGE#Volume#1", "STORAGE\\VOLUME\\1", "\\Device\\HarddiskVolume1"}}},
    };
    for (const Row& row : rows) {
        // A fresh machine for each row, so the count of asked classes below belongs to one
        // ListDisks call.
        ScriptedWindows machine;
        machine.interfaces = row.devices;
        WindowsDeviceServices services(machine);
        const auto disks = services.ListDisks();
        ASSERT_TRUE(disks) << row.what;
        // Stops the test on a size mismatch, because the loop indexes the expected disks by the
        // reported count.
        ASSERT_EQ(disks->size(), row.disks.size()) << row.what;
        for (std::size_t i = 0; i < disks->size(); ++i) {
            EXPECT_EQ((*disks)[i].interface_path, row.disks[i].interface_path) << row.what;
            EXPECT_EQ((*disks)[i].instance_id, row.disks[i].instance_id) << row.what;
            EXPECT_EQ((*disks)[i].device_object_name, row.disks[i].device_object_name) << row.what;
            // No USB place: the identity file alone ties a volume to its port.
            EXPECT_EQ((*disks)[i].usb_port, std::nullopt) << row.what;
        }
        // {53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}
        ASSERT_EQ(machine.asked_classes.size(), 1u);
        EXPECT_TRUE(IsEqualGUID(machine.asked_classes[0], platform::windows::kVolumeInterfaceClass));
        // The line above compares the service's request with the project's own constant; this one
        // pins the start of that constant to a literal, so a wrong constant does not pass
        // unnoticed.
        EXPECT_EQ(platform::windows::kVolumeInterfaceClass.Data1, 0x53F5630Du);
    }

    ScriptedWindows unavailable;
    // An unavailable list must come back as nullopt, not as an empty vector: a caller can then
    // tell "could not ask" from "no volumes".
    unavailable.interfaces.reset();
    EXPECT_EQ(WindowsDeviceServices(unavailable).ListDisks(), std::nullopt);
}

TEST(WindowsDrives, LettersTypesAndDevicesAsTheSystemReportsThem)
{
    ScriptedWindows machine;
    // Bit 0 is A, so bits 2, 4 and 25 are C, E and Z.
    machine.drive_mask = (1u << 2) | (1u << 4) | (1u << 25);
    // The length is given because construction from a bare pointer would stop at the first NUL.
    // Three roots of three characters plus a NUL each make 12, and the NUL that closes the list
    // makes 13.
    machine.drive_strings = std::wstring(L"C:\\\0E:\\\0Z:\\\0\0", 13);
    // D, F, G and H are missing from the drive mask on purpose or not needed there: the type is
    // looked up by root and does not depend on the mask.
    machine.drive_types = {{L"C:\\", DRIVE_FIXED},     {L"D:\\", DRIVE_CDROM}, {L"E:\\", DRIVE_REMOVABLE},
                           {L"F:\\", DRIVE_REMOTE},    {L"G:\\", DRIVE_RAMDISK}, {L"H:\\", DRIVE_UNKNOWN},
                           {L"Z:\\", DRIVE_NO_ROOT_DIR}};
    machine.dos_devices = {{L"E:", std::wstring(L"\\Device\\HarddiskVolume7\0\\Device\\Old\0\0", 39)},
                           {L"F:", std::wstring(L"\0", 1)}};
    WindowsDeviceServices services(machine);

    EXPECT_EQ(services.LogicalDrives(), machine.drive_mask);
    // The list is split at the NULs, and the closing NUL adds no empty entry.
    EXPECT_EQ(services.LogicalDriveStrings(), (std::vector<std::string>{"C:\\", "E:\\", "Z:\\"}));

    const std::pair<char, DriveType> types[] = {
        {'C', DriveType::Fixed},  {'D', DriveType::CdRom},   {'E', DriveType::Removable},
        {'F', DriveType::Remote}, {'G', DriveType::RamDisk}, {'H', DriveType::Unknown},
        {'Z', DriveType::NoRootDir}, {'Q', DriveType::NoRootDir},
        {'e', DriveType::NoRootDir},  // lower case names no drive
    };
    for (const auto& [letter, type] : types)
        EXPECT_EQ(services.GetDriveType(letter), type) << letter;

    // A drive name can have several targets, one after another; the first is the current one, so
    // "\Device\Old" must not appear in the result.
    EXPECT_EQ(services.DeviceBehindDrive('E'), std::optional<std::string>("\\Device\\HarddiskVolume7"));
    // F has an entry whose first target is empty, while Q has no entry at all. Both mean that no
    // device is known.
    EXPECT_EQ(services.DeviceBehindDrive('F'), std::nullopt);
    EXPECT_EQ(services.DeviceBehindDrive('Q'), std::nullopt);
    EXPECT_EQ(services.DeviceBehindDrive('e'), std::nullopt);
    // The backslash matters: on Windows "E:" alone means the current folder of that drive, not its
    // root.
    EXPECT_EQ(services.DriveRoot('E'), std::optional<std::filesystem::path>(L"E:\\"));
    EXPECT_EQ(services.DriveRoot('e'), std::nullopt);
}

TEST(WindowsVolume, OpensTheVolumeForReadingAndWritingSharedAndClosesItOnce)
{
    ScriptedWindows machine;
    WindowsDeviceServices services(machine);
    {
        auto volume = services.OpenVolume('E');
        ASSERT_NE(volume, nullptr);
        ASSERT_EQ(machine.opened.size(), 1u);
        // No backslash at the end: with one, the path would name the root folder of the volume
        // instead of the volume itself.
        EXPECT_EQ(machine.opened[0].path, L"\\\\.\\E:");
        EXPECT_EQ(machine.opened[0].access, DWORD{GENERIC_READ | GENERIC_WRITE});
        EXPECT_EQ(machine.opened[0].share, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE});
        EXPECT_TRUE(machine.closed.empty());
    }
    // The volume closes its handle when the owning pointer leaves the scope above.
    ASSERT_EQ(machine.closed.size(), 1u);
    // The scripted machine numbers handles 0x100 plus the count of opens, so the first is 0x101
    // and the next one below is 0x102.
    EXPECT_EQ(machine.closed[0], reinterpret_cast<HANDLE>(0x101));

    // Handed over as the system's handle, the volume is the taker's to
    // close.
    {
        auto volume = services.OpenVolume('E');
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->ReleaseSystemHandle(), std::optional<std::uintptr_t>(0x102));
    }
    // Still the one close from the first block: after the release, destroying the volume must
    // leave the handle open.
    EXPECT_EQ(machine.closed.size(), 1u);

    // The failed open yields INVALID_HANDLE_VALUE, which has to become a null volume and must not
    // be passed to Close.
    machine.opening_fails = true;
    EXPECT_EQ(services.OpenVolume('E'), nullptr);
    EXPECT_EQ(services.OpenVolume('e'), nullptr);
    EXPECT_EQ(machine.closed.size(), 1u);
}

// Reads a field by its byte offset from the start of the record, independent of the header's
// member names. Copying avoids alignment and aliasing trouble; T must be trivially copyable, and
// offset plus its size must stay within the record.
template <typename T>
T At(const ScriptedWindows::PassThroughRecord& record, std::size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&record) + offset, sizeof(T));
    return value;
}

// The request points into the block and does not own it, so the block must outlive the request and
// the call that sends it.
platform::ScsiRequest Request(const std::array<std::uint8_t, 10>& cdb, bool data_in, MscBlock& block)
{
    platform::ScsiRequest request;
    std::copy(cdb.begin(), cdb.end(), request.cdb);
    request.cdb_length = 10;
    request.data_in = data_in;
    request.data = block.data();
    request.data_length = static_cast<std::uint32_t>(block.size());
    request.timeout_seconds = 2;
    return request;
}

TEST(WindowsVolume, LaysOutEachRequestAsOneDirectPassThroughRecord)
{
    ScriptedWindows machine;
    // Plays the camera: it writes a status into the buffer for data-in requests and leaves
    // data-out requests untouched.
    machine.device = [](ScriptedWindows::PassThroughRecord& record) {
        if (record.header.DataIn == SCSI_IOCTL_DATA_IN)
            static_cast<std::uint8_t*>(record.header.DataBuffer)[kMscStatusByte] = kMscSuccess;
        return true;
    };
    WindowsDeviceServices services(machine);
    auto volume = services.OpenVolume('E');
    ASSERT_NE(volume, nullptr);

    const char password[] = "pilnox";
    // The length 6 leaves out the terminating NUL of the array.
    MscBlock block = MscCommandBlock("chk_psw", {reinterpret_cast<const std::uint8_t*>(password), 6});
    platform::ScsiRequest send = Request(kMscSendCdb, false, block);
    ASSERT_TRUE(volume->ScsiPassThrough(send));
    // Both requests share this block. Clearing it keeps bytes of the sent command from being taken
    // for the reply.
    block.fill(0);
    platform::ScsiRequest reply = Request(kMscReplyCdb, true, block);
    ASSERT_TRUE(volume->ScsiPassThrough(reply));
    EXPECT_EQ(block[kMscStatusByte], kMscSuccess);

    ASSERT_EQ(machine.io_calls.size(), 2u);
    struct Expected {
        std::uint8_t data_in;
        std::array<std::uint8_t, 10> cdb;
    };
    const Expected expected[] = {{0, {0x55, 0x02, 0, 0, 0, 0, 0, 0x02, 0, 0}},
                                 {1, {0x3C, 0, 0, 0, 0, 0, 0, 0x02, 0, 0}}};
    for (std::size_t i = 0; i < 2; ++i) {
        const ScriptedWindows::IoCall& call = machine.io_calls[i];
        const ScriptedWindows::PassThroughRecord& r = call.record;
        EXPECT_EQ(call.handle, reinterpret_cast<HANDLE>(0x101));
        EXPECT_EQ(call.code, 0x4D014u);
        // The 56-byte header, 4 bytes of filler and 32 bytes of sense data make 92, rounded up to
        // 96 because the header's pointer needs 8-byte alignment.
        EXPECT_EQ(call.in_size, 96u);
        EXPECT_EQ(call.out_size, 96u);
        // One record serves both ways, so the SCSI status written during the call is found in the
        // header afterwards.
        EXPECT_TRUE(call.in_is_out);
        // The x64 header, byte by byte.
        EXPECT_EQ(At<std::uint16_t>(r, 0), 56) << "Length";
        EXPECT_EQ(At<std::uint8_t>(r, 2), 0) << "ScsiStatus";
        EXPECT_EQ(At<std::uint8_t>(r, 3), 0) << "PathId";
        EXPECT_EQ(At<std::uint8_t>(r, 4), 1) << "TargetId";
        EXPECT_EQ(At<std::uint8_t>(r, 5), 0) << "Lun";
        EXPECT_EQ(At<std::uint8_t>(r, 6), 10) << "CdbLength";
        EXPECT_EQ(At<std::uint8_t>(r, 7), 32) << "SenseInfoLength";
        EXPECT_EQ(At<std::uint8_t>(r, 8), expected[i].data_in) << "DataIn";
        // DataIn ends at byte 8; bytes 9 to 11 are padding that aligns this 32-bit field. In the
        // same way bytes 20 to 23 pad the pointer at 24.
        EXPECT_EQ(At<std::uint32_t>(r, 12), 512u) << "DataTransferLength";
        EXPECT_EQ(At<std::uint32_t>(r, 16), 2u) << "TimeOutValue";
        EXPECT_EQ(At<void*>(r, 24), block.data()) << "DataBuffer";
        EXPECT_EQ(At<std::uint32_t>(r, 32), 60u) << "SenseInfoOffset";
        // The header has room for 16 command bytes; the six past the command's length must be
        // zero.
        for (std::size_t b = 0; b < 16; ++b)
            EXPECT_EQ(At<std::uint8_t>(r, 36 + b), b < 10 ? expected[i].cdb[b] : 0) << "Cdb[" << b << "]";
        // The record was copied before the device answered, so these zeros show what the service
        // itself sent.
        for (std::size_t b = 56; b < 96; ++b)
            EXPECT_EQ(At<std::uint8_t>(r, b), 0) << "filler and sense, byte " << b;
    }
    // The command block went out as built: name, then the password.
    ASSERT_EQ(machine.io_calls[0].data.size(), 512u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(machine.io_calls[0].data.data()), 7), "chk_psw");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(machine.io_calls[0].data.data() + 16), 6), "pilnox");
    // Byte 16 + 6 = 22 is the first after the text and must be zero.
    EXPECT_EQ(machine.io_calls[0].data[22], 0);
}

TEST(WindowsVolume, RequestFailsWhenTheSystemOrTheDeviceRefusesIt)
{
    struct Row {
        const char* what;
        bool io_result;
        UCHAR scsi_status;
        bool succeeded;
    };
    // Success needs both answers: the system carried the call and the device reported status 0. In
    // the second row the call itself succeeds, yet the request fails.
    const Row rows[] = {
        {"carried, GOOD status", true, 0x00, true},
        {"carried, CHECK CONDITION", true, 0x02, false},
        {"refused by the system", false, 0x00, false},
    };
    for (const Row& row : rows) {
        ScriptedWindows machine;
        machine.device = [&](ScriptedWindows::PassThroughRecord& record) {
            record.header.ScsiStatus = row.scsi_status;
            return row.io_result;
        };
        WindowsDeviceServices services(machine);
        // No drive is set up on this machine: opening a volume does not consult the drive mask or
        // types.
        auto volume = services.OpenVolume('F');
        MscBlock block{};
        platform::ScsiRequest request = Request(kMscSendCdb, false, block);
        EXPECT_EQ(volume->ScsiPassThrough(request), row.succeeded) << row.what;
    }
}

TEST(WindowsVolume, RequestWithoutDataLeavesTheDirectionUnspecified)
{
    ScriptedWindows machine;
    WindowsDeviceServices services(machine);
    auto volume = services.OpenVolume('E');
    // The data pointer and length keep their defaults. Having no data decides the direction here,
    // so data_in need not be set.
    platform::ScsiRequest test_unit_ready;
    test_unit_ready.cdb_length = 6;
    test_unit_ready.timeout_seconds = 2;
    ASSERT_TRUE(volume->ScsiPassThrough(test_unit_ready));
    const auto& header = machine.io_calls.at(0).record.header;
    EXPECT_EQ(header.DataIn, SCSI_IOCTL_DATA_UNSPECIFIED);
    EXPECT_EQ(header.DataTransferLength, 0u);
    EXPECT_EQ(header.DataBuffer, nullptr);
    // The length follows the request, 6 here against 10 in the tests above.
    EXPECT_EQ(header.CdbLength, 6);
}

}  // namespace
