#include <memory>

#include "platform/Devices.h"
#include "platform/linux/LinuxDeviceServices.h"

namespace platform {

std::unique_ptr<DeviceServices> MakeSystemDeviceServices()
{
    return std::make_unique<LinuxDeviceServices>();
}

}  // namespace platform
