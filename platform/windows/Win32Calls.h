#pragma once
// The Win32 calls behind the device services, one operation each, so that the
// services' own rules (which devices count, how a letter becomes a volume
// path, how a SCSI request is laid out) can be exercised against a scripted
// system. Win32Calls::System() makes the real calls.

#include "platform/windows/Win32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::windows {

// One device of a device-interface class, as the setup services describe it.
// A part that could not be read is empty.
struct InterfaceDevice {
    bool has_interface = false;                   // member 0 of the class on the device
    std::optional<std::wstring> interface_path;   // SetupDiGetDeviceInterfaceDetailW
    std::optional<std::wstring> instance_id;      // SetupDiGetDeviceInstanceIdW
    // SPDRP_PHYSICAL_DEVICE_OBJECT_NAME with its registry type (REG_SZ, ...).
    std::optional<std::pair<DWORD, std::wstring>> device_object_name;
};

class Win32Calls {
public:
    virtual ~Win32Calls() = default;

    // The present devices with an interface of the class, in the order of
    // SetupDiEnumDeviceInfo; empty optional when the list cannot be had.
    virtual std::optional<std::vector<InterfaceDevice>> PresentInterfaces(const GUID& interface_class) = 0;

    // GetLogicalDrives: bit 0 = 'A'.
    virtual DWORD LogicalDriveMask() = 0;
    // GetLogicalDriveStringsW: the NUL-separated list of root paths.
    virtual std::wstring LogicalDriveStrings() = 0;
    // GetDriveTypeW on a root path ("E:\").
    virtual UINT DriveType(const std::wstring& root) = 0;
    // QueryDosDeviceW: the NUL-separated list of targets of a device name
    // ("E:"); empty optional when the name is unknown.
    virtual std::optional<std::wstring> DosDeviceTargets(const std::wstring& device_name) = 0;

    // CreateFileW with OPEN_EXISTING and no attributes; INVALID_HANDLE_VALUE
    // on failure.
    virtual HANDLE OpenDevice(const std::wstring& path, DWORD access, DWORD share) = 0;
    // DeviceIoControl, synchronous; true when the call succeeded.
    virtual bool IoControl(HANDLE handle, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size) = 0;
    // CloseHandle.
    virtual void Close(HANDLE handle) = 0;

    // The calls of the running system.
    static Win32Calls& System();
};

}  // namespace platform::windows
