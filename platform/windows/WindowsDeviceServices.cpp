#include "platform/windows/WindowsDeviceServices.h"

#include <string>
#include <utility>

#include "platform/windows/PassThrough.h"
#include "platform/windows/Win32Calls.h"
#include "platform/windows/WideText.h"

namespace platform::windows {

// {53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}
const GUID kVolumeInterfaceClass = {0x53f5630d, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

namespace {

bool IsDriveLetter(char letter)
{
    return letter >= 'A' && letter <= 'Z';
}

std::wstring RootOf(char letter)
{
    return {static_cast<wchar_t>(letter), L':', L'\\'};
}

// An open volume; its handle is closed with the object.
class WindowsVolume final : public VolumeHandle {
public:
    WindowsVolume(Win32Calls& calls, HANDLE handle) : calls_(calls), handle_(handle) {}
    ~WindowsVolume() override
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            calls_.Close(handle_);
    }
    WindowsVolume(const WindowsVolume&) = delete;
    WindowsVolume& operator=(const WindowsVolume&) = delete;

    bool ScsiPassThrough(ScsiRequest& request) override
    {
        PassThroughRecord record;
        FillPassThrough(record, request);
        const bool carried = calls_.IoControl(handle_, IOCTL_SCSI_PASS_THROUGH_DIRECT, &record, sizeof(record),
                                              &record, sizeof(record));
        return PassThroughSucceeded(carried, record);
    }

    std::optional<std::uintptr_t> ReleaseSystemHandle() override
    {
        return reinterpret_cast<std::uintptr_t>(std::exchange(handle_, INVALID_HANDLE_VALUE));
    }

private:
    Win32Calls& calls_;
    HANDLE handle_;
};

}  // namespace

WindowsDeviceServices::WindowsDeviceServices(Win32Calls& calls) : calls_(calls) {}

std::optional<std::vector<DiskInfo>> WindowsDeviceServices::ListDisks()
{
    const auto devices = calls_.PresentInterfaces(kVolumeInterfaceClass);
    if (!devices)
        return std::nullopt;
    std::vector<DiskInfo> disks;
    for (const InterfaceDevice& device : *devices) {
        // A device without an interface of the class ends the list.
        if (!device.has_interface)
            break;
        if (!device.interface_path || !device.instance_id)
            continue;
        // The device object's name counts only as a plain string.
        std::string object_name;
        if (device.device_object_name && device.device_object_name->first == REG_SZ)
            object_name = Narrow(device.device_object_name->second);
        // No USB place: libusb numbers a bus after its own walk of the host
        // controllers, which the setup services cannot repeat for certain, and
        // a wrong place would keep the disk from its port. The identity file
        // alone ties the volume to its port.
        disks.push_back({Narrow(*device.interface_path), Narrow(*device.instance_id), std::move(object_name),
                         std::nullopt});
    }
    return disks;
}

std::uint32_t WindowsDeviceServices::LogicalDrives()
{
    return calls_.LogicalDriveMask();
}

std::vector<std::string> WindowsDeviceServices::LogicalDriveStrings()
{
    std::vector<std::string> roots;
    for (const std::wstring& root : SplitStringList(calls_.LogicalDriveStrings())) {
        if (roots.size() == 26)
            break;
        roots.push_back(Narrow(root));
    }
    return roots;
}

DriveType WindowsDeviceServices::GetDriveType(char letter)
{
    if (!IsDriveLetter(letter))
        return DriveType::NoRootDir;
    switch (calls_.DriveType(RootOf(letter))) {
    case DRIVE_NO_ROOT_DIR:
        return DriveType::NoRootDir;
    case DRIVE_REMOVABLE:
        return DriveType::Removable;
    case DRIVE_FIXED:
        return DriveType::Fixed;
    case DRIVE_REMOTE:
        return DriveType::Remote;
    case DRIVE_CDROM:
        return DriveType::CdRom;
    case DRIVE_RAMDISK:
        return DriveType::RamDisk;
    default:
        return DriveType::Unknown;
    }
}

std::optional<std::string> WindowsDeviceServices::DeviceBehindDrive(char letter)
{
    if (!IsDriveLetter(letter))
        return std::nullopt;
    const auto targets = calls_.DosDeviceTargets({static_cast<wchar_t>(letter), L':'});
    if (!targets)
        return std::nullopt;
    // The current mapping comes first.
    const std::vector<std::wstring> names = SplitStringList(*targets);
    if (names.empty())
        return std::nullopt;
    return Narrow(names.front());
}

std::optional<std::filesystem::path> WindowsDeviceServices::DriveRoot(char letter)
{
    if (!IsDriveLetter(letter))
        return std::nullopt;
    return std::filesystem::path(RootOf(letter));
}

std::unique_ptr<VolumeHandle> WindowsDeviceServices::OpenVolume(char letter)
{
    if (!IsDriveLetter(letter))
        return nullptr;
    const std::wstring path = {L'\\', L'\\', L'.', L'\\', static_cast<wchar_t>(letter), L':'};
    // Pass-through needs a handle with read and write access; a volume is
    // opened sharing both, as the system requires.
    const HANDLE handle =
        calls_.OpenDevice(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<WindowsVolume>(calls_, handle);
}

}  // namespace platform::windows
