#include "platform/Devices.h"

#include <cstdlib>

#if TESRIN_SIM_BACKEND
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
        if (const char* socket = std::getenv("TESRIN_SIM_SOCKET"); socket && *socket)
            return MakeSimDeviceServices(socket);
#endif
        return MakeSystemDeviceServices();
    }();
    return *services;
}

}  // namespace platform
