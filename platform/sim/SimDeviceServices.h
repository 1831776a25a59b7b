#pragma once
// Device services answered by the device simulator's world.

#include <memory>
#include <string>

#include "platform/Devices.h"
#include "platform/sim/SimConnection.h"

namespace platform {

std::unique_ptr<DeviceServices> MakeSimDeviceServices(simwire::Endpoint daemon);

}  // namespace platform
