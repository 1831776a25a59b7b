#pragma once
// Device services answered by the device simulator's world.

#include <memory>
#include <string>

#include "platform/Devices.h"

namespace platform {

std::unique_ptr<DeviceServices> MakeSimDeviceServices(const std::string& socket_path);

}  // namespace platform
