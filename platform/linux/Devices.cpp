/*
 * Creates the device services of Linux and tells, by a marker function looked up among the loaded
 * libraries, whether a device simulator is loaded.
 */
#include <dlfcn.h>

#include <cstring>
#include <memory>

#include "platform/Devices.h"
#include "platform/linux/LinuxDeviceServices.h"

namespace platform {

std::unique_ptr<DeviceServices> MakeSystemDeviceServices()
{
    return std::make_unique<LinuxDeviceServices>();
}

bool UsbLibraryIsSimulator()
{
    using Mark = const char* (*)();
    const auto mark = reinterpret_cast<Mark>(::dlsym(RTLD_DEFAULT, "tesrin_sim_standin"));
    return mark && std::strcmp(mark(), "tesrin device simulator") == 0;
}

}  // namespace platform
