#include <memory>

#include "platform/Devices.h"
#include "platform/windows/Win32Calls.h"
#include "platform/windows/WindowsDeviceServices.h"

namespace platform {

std::unique_ptr<DeviceServices> MakeSystemDeviceServices()
{
    return std::make_unique<windows::WindowsDeviceServices>(windows::Win32Calls::System());
}

}  // namespace platform
