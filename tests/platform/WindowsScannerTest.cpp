// The volume scanner on the Windows device services: a camera's volume, as
// the setup services list it, is tied to the drive letter whose device is the
// volume's device object, its identity file is read there, and the volume is
// remembered by its instance ID until it leaves the list. The machine is
// scripted, except for the drive the identity file is read from.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "Recorders.h"
#include "collection/MyVolumeThread.h"
#include "platform/windows/WindowsDeviceServices.h"
#include "supervision/PortDesk.h"
#include "supervision/PortState.h"
#include "supervision/PortTable.h"
#include "supervision/SharedPorts.h"
#include "tests/platform/ScriptedWindows.h"
#include "tests/support/PortRecords.h"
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

// The identity file at the root of a real drive, for as long as the object
// lives: the scripted machine says that the drive is the camera's volume.
class IdentityFileAtRoot {
public:
    IdentityFileAtRoot(char letter, const std::string& content)
        : file_(std::wstring{static_cast<wchar_t>(letter), L':', L'\\'} + L"ID.txt")
    {
        if (std::filesystem::exists(file_))
            return;
        std::ofstream(file_, std::ios::binary) << content;
        written_ = std::filesystem::exists(file_);
    }
    ~IdentityFileAtRoot()
    {
        if (written_) {
            std::error_code ec;
            std::filesystem::remove(file_, ec);
        }
    }
    IdentityFileAtRoot(const IdentityFileAtRoot&) = delete;
    IdentityFileAtRoot& operator=(const IdentityFileAtRoot&) = delete;

    bool written() const { return written_; }

private:
    std::filesystem::path file_;
    bool written_ = false;
};

TEST(WindowsVolumeScan, CameraVolumeIsTiedToTheLetterOfItsDeviceObject)
{
    // The drive of the temporary folder stands in for the camera's volume.
    const wchar_t letter = TempFolder().path().wstring().at(0);
    IdentityFileAtRoot identity(static_cast<char>(letter), "11111\r\nAAAAAA\r\n");
    ASSERT_TRUE(identity.written()) << "cannot write the identity file at the root of the drive";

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
    // A fixed system drive, the stick's letter, the camera's letter.
    machine.drive_mask = (1u << ('B' - 'A')) | (1u << ('E' - 'A')) | (1u << (letter - L'A'));
    machine.drive_types = {{L"B:\\", DRIVE_FIXED}, {L"E:\\", DRIVE_REMOVABLE}, {{letter, L':', L'\\'}, DRIVE_REMOVABLE}};
    machine.dos_devices = {{L"B:", L"\\Device\\HarddiskVolume1"},
                           {L"E:", L"\\Device\\HarddiskVolume3"},
                           {{letter, L':'}, L"\\DEVICE\\HARDDISKVOLUME7"}};
    platform::windows::WindowsDeviceServices services(machine);

    EventRecorder window;
    SharedPorts ports(std::make_shared<EventSink>(&window), Services{SystemWallClock(), TimingTable{}, services});
    auto record = MakePortRecord(1, 4, PortState::MscAtStart, CameraIds{"11111", "AAAAAA"});
    PortRecord* camera_record = record.get();
    {
        std::lock_guard lock(ports.PortTableLock);
        ports.table.Append(std::move(record));
    }

    LogRecorder log;
    {
        MyVolumeThread scanner(ports, SaveMethod::Copy, SameNamePolicy::Overwrite);
        PortDesk desk(ports);
        const auto scan = [&] {
            scanner.ScanVolume();
            desk.TakeNews();
        };
        scan();
        EXPECT_EQ(camera_record->State(), PortState::MscAtStartFound);

        // Known by its instance ID while it stays in the list.
        camera_record->Enter(PortState::MscAtStart);
        scan();
        EXPECT_EQ(camera_record->State(), PortState::MscAtStart);

        // Gone once, then back: found again.
        machine.interfaces = std::vector<InterfaceDevice>{stick};
        scan();
        machine.interfaces = std::vector<InterfaceDevice>{stick, camera};
        scan();
        EXPECT_EQ(camera_record->State(), PortState::MscAtStartFound);
    }
    EXPECT_EQ(log.Lines(), std::vector<wxString>{});
    EXPECT_TRUE(window.Events().empty());
}

}  // namespace
