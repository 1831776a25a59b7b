#include "platform/Devices.h"

#include <cstdlib>

#include "platform/sim/SimDeviceServices.h"

namespace platform {

std::unique_ptr<DeviceServices> MakeSystemDeviceServices();

DeviceServices& Devices()
{
    // The simulator's launcher names its world in the environment; every other
    // start talks to the real system.
    static const std::unique_ptr<DeviceServices> services = [] {
        if (const char* socket = std::getenv("TESRIN_SIM_SOCKET"); socket && *socket)
            return MakeSimDeviceServices(socket);
        return MakeSystemDeviceServices();
    }();
    return *services;
}

}  // namespace platform
