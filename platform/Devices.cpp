#include "platform/Devices.h"

#if TESRIN_SIM_BACKEND
#include "platform/sim/SimConnection.h"
#include "platform/sim/SimDeviceServices.h"
#endif

namespace platform {

std::unique_ptr<DeviceServices> MakeSystemDeviceServices();

DeviceServices& Devices()
{
    // The simulator's launcher names its world in the environment; every other
    // start talks to the real system.
    static const std::unique_ptr<DeviceServices> services = [] {
#if TESRIN_SIM_BACKEND
        if (auto endpoint = simwire::EndpointFromEnvironment())
            return MakeSimDeviceServices(std::move(*endpoint));
#endif
        return MakeSystemDeviceServices();
    }();
    return *services;
}

}  // namespace platform
