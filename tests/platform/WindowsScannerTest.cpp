// The volume scanner on the Windows device services: a camera's volume, as
// the setup services list it, is tied to the drive letter whose device is the
// volume's device object, its identity file is read there, and the volume is
// remembered by its instance ID until it leaves the list.

#include <gtest/gtest.h>

#include <fstream>

#include "Recorders.h"
#include "collection/MyVolumeThread.h"
#include "platform/windows/WindowsDeviceServices.h"
#include "supervision/PortState.h"
#include "supervision/PortTable.h"
#include "tests/platform/ScriptedWindows.h"
#include "tests/support/TempFolder.h"

namespace {

using platform::windows::InterfaceDevice;

InterfaceDevice Volume(const std::wstring& path, const std::wstring& instance, const std::wstring& object)
{
    InterfaceDevice device;
    device.has_interface = true;
    device.interface_path = path;
    device.instance_id = instance;
    device.device_object_name = std::make_pair(DWORD{REG_SZ}, object);
    return device;
}

// A drive letter for a folder, for as long as the object lives (what "subst"
// does): the identity file is then reached through "X:\".
class FolderDrive {
public:
    explicit FolderDrive(const std::filesystem::path& folder) : target_(folder.wstring())
    {
        const DWORD used = GetLogicalDrives();
        for (char letter = 'Y'; letter >= 'G'; --letter) {
            if (used & (1u << (letter - 'A')))
                continue;
            const std::wstring name = {static_cast<wchar_t>(letter), L':'};
            if (DefineDosDeviceW(0, name.c_str(), target_.c_str())) {
                letter_ = letter;
                break;
            }
        }
    }
    ~FolderDrive()
    {
        if (letter_) {
            const std::wstring name = {static_cast<wchar_t>(letter_), L':'};
            DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, name.c_str(), target_.c_str());
        }
    }
    FolderDrive(const FolderDrive&) = delete;
    FolderDrive& operator=(const FolderDrive&) = delete;

    char letter() const { return letter_; }

private:
    std::wstring target_;
    char letter_ = 0;
};

TEST(WindowsVolumeScan, CameraVolumeIsTiedToTheLetterOfItsDeviceObject)
{
    TempFolder camera_volume;
    std::ofstream(camera_volume.path() / "ID.txt", std::ios::binary) << "11111\r\nAAAAAA\r\n";
    FolderDrive drive(camera_volume.path());
    ASSERT_NE(drive.letter(), 0) << "no free drive letter for the camera's volume";
    const wchar_t letter = static_cast<wchar_t>(drive.letter());

    const InterfaceDevice stick = Volume(
        L"\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk&Ven_Generic&Prod_Flash_Disk&Rev_8.07#0002&0#"
        L"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
        L"STORAGE\\VOLUME\\_??_USBSTOR#DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_8.07#0002&0#"
        L"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}",
        L"\\Device\\HarddiskVolume3");
    const InterfaceDevice camera = Volume(
        L"\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk&Ven_AMBARELL&Prod_A9_DSC_EVK_PLATF&Rev_1000#0123456789&0#"
        L"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
        L"STORAGE\\VOLUME\\_??_USBSTOR#DISK&VEN_AMBARELL&PROD_A9_DSC_EVK_PLATF&REV_1000#0123456789&0#"
        L"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}",
        L"\\Device\\HarddiskVolume7");

    ScriptedWindows machine;
    machine.interfaces = std::vector<InterfaceDevice>{stick, camera};
    machine.drive_mask = (1u << 2) | (1u << 4) | (1u << (letter - L'A'));
    machine.drive_types = {{L"C:\\", DRIVE_FIXED}, {L"E:\\", DRIVE_REMOVABLE}, {{letter, L':', L'\\'}, DRIVE_REMOVABLE}};
    machine.dos_devices = {{L"C:", L"\\Device\\HarddiskVolume1"},
                           {L"E:", L"\\Device\\HarddiskVolume3"},
                           {{letter, L':'}, L"\\DEVICE\\HARDDISKVOLUME7"}};
    platform::windows::WindowsDeviceServices services(machine);

    auto record = std::make_unique<PortRecord>();
    record->dock_no = 1;
    record->port_no = 4;
    record->state = ST_MSC_AT_START;
    record->camera_id = "11111";
    record->user_id = "AAAAAA";
    PortRecord* camera_record = record.get();
    {
        wxMutexLocker lock(PortTableLock);
        PortTable.Append(std::move(record));
    }

    EventRecorder window;
    LogRecorder log;
    {
        MyVolumeThread scanner(std::make_shared<EventSink>(&window), false, false, wxTHREAD_JOINABLE, &services);
        scanner.ScanVolume();
        EXPECT_EQ(camera_record->state, ST_MSC_AT_START_FOUND);

        // Known by its instance ID while it stays in the list.
        camera_record->state = ST_MSC_AT_START;
        scanner.ScanVolume();
        EXPECT_EQ(camera_record->state, ST_MSC_AT_START);

        // Gone once, then back: found again.
        machine.interfaces = std::vector<InterfaceDevice>{stick};
        scanner.ScanVolume();
        machine.interfaces = std::vector<InterfaceDevice>{stick, camera};
        scanner.ScanVolume();
        EXPECT_EQ(camera_record->state, ST_MSC_AT_START_FOUND);
    }
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(window.Events().empty());
    wxMutexLocker lock(PortTableLock);
    PortTable.Clear();
}

}  // namespace
