#pragma once
// Device services on Windows: the volumes the setup services list, the drive
// letters and their devices, and SCSI pass-through on a volume handle.
//
// The volumes are those of the device-interface class {53F5630D-B6BF-11D0-
// 94F2-00A0C91EFB8B}. A volume's physical device object (for example
// "\Device\HarddiskVolume7") is also what QueryDosDevice names for its drive
// letter, which is how a letter is tied to a listed volume; the interface path
// of a volume on a USB disk carries the disk's vendor, product and revision
// ("...USBSTOR#DISK&VEN_x&PROD_y&REV_z...").
//
// Rights: a volume handle for pass-through is opened for reading and writing,
// which the system grants to administrators only; listing volumes, letters
// and their devices needs no special right.

#include <memory>

#include "platform/Devices.h"
#include "platform/windows/Win32.h"

namespace platform::windows {

class Win32Calls;

// The device-interface class whose devices ListDisks() reports.
extern const GUID kVolumeInterfaceClass;

class WindowsDeviceServices final : public DeviceServices {
public:
    explicit WindowsDeviceServices(Win32Calls& calls);

    std::optional<std::vector<DiskInfo>> ListDisks() override;
    std::uint32_t LogicalDrives() override;
    std::vector<std::string> LogicalDriveStrings() override;
    DriveType GetDriveType(char letter) override;
    std::optional<std::string> DeviceBehindDrive(char letter) override;
    std::optional<std::filesystem::path> DriveRoot(char letter) override;
    std::unique_ptr<VolumeHandle> OpenVolume(char letter) override;

private:
    Win32Calls& calls_;
};

}  // namespace platform::windows
