#include <memory>

#include "platform/Devices.h"

namespace platform {

namespace {

// Linux has no drive letters and no SetupDi; the backend that maps mounted
// camera volumes to letters and speaks SG_IO comes with the hardware work.
// Until then this backend reports an empty machine.
class LinuxDeviceServices final : public DeviceServices {
public:
    std::optional<std::vector<DiskInfo>> ListDisks() override { return std::vector<DiskInfo>{}; }
    std::uint32_t LogicalDrives() override { return 0; }
    std::vector<std::string> LogicalDriveStrings() override { return {}; }
    DriveType GetDriveType(char) override { return DriveType::NoRootDir; }
    std::optional<std::string> DeviceBehindDrive(char) override { return std::nullopt; }
    std::optional<std::filesystem::path> DriveRoot(char) override { return std::nullopt; }
    std::unique_ptr<VolumeHandle> OpenVolume(char) override { return nullptr; }
};

}  // namespace

std::unique_ptr<DeviceServices> MakeSystemDeviceServices()
{
    return std::make_unique<LinuxDeviceServices>();
}

}  // namespace platform
