#include <cstring>
#include <memory>

#include "platform/Devices.h"
#include "platform/windows/Win32Calls.h"
#include "platform/windows/WindowsDeviceServices.h"

namespace platform {

std::unique_ptr<DeviceServices> MakeSystemDeviceServices()
{
    return std::make_unique<windows::WindowsDeviceServices>(windows::Win32Calls::System());
}

bool UsbLibraryIsSimulator()
{
    // The application links libusb-1.0.dll; whichever file of that name was
    // loaded beside it is the one asked.
    const HMODULE usb = GetModuleHandleW(L"libusb-1.0.dll");
    if (!usb)
        return false;
    using Mark = const char* (*)();
    const auto mark = reinterpret_cast<Mark>(reinterpret_cast<void*>(GetProcAddress(usb, "tesrin_sim_standin")));
    return mark && std::strcmp(mark(), "tesrin device simulator") == 0;
}

}  // namespace platform
