#include "platform/Devices.h"

#include "platform/sim/SimConnection.h"
#include "platform/sim/SimDeviceServices.h"

namespace platform {

std::unique_ptr<DeviceServices> MakeSystemDeviceServices();

DeviceServices& Devices()
{
    // The simulator's launcher puts its stand-in in the real USB library's
    // place and names its world in the environment. The environment alone
    // never does it: a process that could set a variable for this program
    // would otherwise choose which folders it reads, writes and empties.
    static const std::unique_ptr<DeviceServices> services = []() -> std::unique_ptr<DeviceServices> {
        if (UsbLibraryIsSimulator())
            if (auto endpoint = simwire::EndpointFromEnvironment())
                return MakeSimDeviceServices(std::move(*endpoint));
        return MakeSystemDeviceServices();
    }();
    return *services;
}

}  // namespace platform
