#include "platform/Devices.h"

#include "platform/sim/SimConnection.h"
#include "platform/sim/SimDeviceServices.h"

namespace platform {

std::unique_ptr<DeviceServices> MakeSystemDeviceServices();

DeviceServices& Devices()
{
    // The simulator's launcher names its world in the environment; every other
    // start talks to the real system.
    static const std::unique_ptr<DeviceServices> services = [] {
        if (auto endpoint = simwire::EndpointFromEnvironment())
            return MakeSimDeviceServices(std::move(*endpoint));
        return MakeSystemDeviceServices();
    }();
    return *services;
}

}  // namespace platform
