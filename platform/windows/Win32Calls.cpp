/*
 * Carries out the Win32Calls operations on the running system. SystemCalls holds no data, so
 * System() can hand out one shared object. PresentInterfaces walks a device information set and
 * passes devices with an interface to the helpers above the class, which ask for a size first and
 * then fetch into a buffer made for it. A part that cannot be read becomes an empty optional and
 * the walk goes on. The drive string and target queries grow their buffers in loops of their own.
 */
#include "platform/windows/Win32Calls.h"

#include <setupapi.h>

#include <memory>
#include <vector>

namespace platform::windows {

namespace {

// A device information set, destroyed with the object.
struct DeviceListCloser {
    void operator()(void* list) const { SetupDiDestroyDeviceInfoList(list); }
};
using DeviceList = std::unique_ptr<void, DeviceListCloser>;

// The size queries report ERROR_INSUFFICIENT_BUFFER as their normal outcome.
bool SizeQueryAnswered(BOOL ok)
{
    // Must run directly after the query, since a later call may overwrite the thread's last error.
    return ok || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

std::optional<std::wstring> InterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& interface_data)
{
    DWORD size = 0;
    // The lower bound matters even on success: cbSize is written into the buffer below, which must
    // hold at least the fixed structure.
    if (!SizeQueryAnswered(SetupDiGetDeviceInterfaceDetailW(list, &interface_data, nullptr, 0, &size, nullptr)) ||
        size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return std::nullopt;
    // The detail record is a header and a variable path: allocate it aligned.
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // The API expects the size of the fixed structure here, not that of the buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &interface_data, detail, size, nullptr, nullptr))
        return std::nullopt;
    return std::wstring(detail->DevicePath);
}

std::optional<std::wstring> InstanceId(HDEVINFO list, SP_DEVINFO_DATA& device)
{
    DWORD size = 0;
    if (!SizeQueryAnswered(SetupDiGetDeviceInstanceIdW(list, &device, nullptr, 0, &size)) || size == 0)
        return std::nullopt;
    std::wstring id(size, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(list, &device, id.data(), size, nullptr))
        return std::nullopt;
    // The size counts the terminator: a 20-character ID is fetched as 21 and cut back to 20.
    id.resize(id.find(L'\0'));
    return id;
}

std::optional<std::pair<DWORD, std::wstring>> TextProperty(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property)
{
    DWORD type = 0;
    DWORD size = 0;
    if (!SizeQueryAnswered(SetupDiGetDeviceRegistryPropertyW(list, &device, property, &type, nullptr, 0, &size)) ||
        size == 0)
        return std::nullopt;
    // The size is in bytes. Odd sizes round up, and the extra character stays NUL because the call
    // may fill only size bytes: 10 bytes give 5 + 1 characters, 11 give 6 + 1.
    std::wstring value((size + 1) / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(list, &device, property, &type, reinterpret_cast<BYTE*>(value.data()),
                                           size, nullptr))
        return std::nullopt;
    if (const std::size_t end = value.find(L'\0'); end != std::wstring::npos)
        value.resize(end);
    return std::make_pair(type, value);
}

class SystemCalls final : public Win32Calls {
public:
    std::optional<std::vector<InterfaceDevice>> PresentInterfaces(const GUID& interface_class) override
    {
        HDEVINFO raw = SetupDiGetClassDevsW(&interface_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (raw == INVALID_HANDLE_VALUE)
            return std::nullopt;
        // Taken over only after the check: failure is INVALID_HANDLE_VALUE, not null, so the
        // closer would run on it.
        const DeviceList list(raw);
        std::vector<InterfaceDevice> devices;
        for (DWORD index = 0;; ++index) {
            SP_DEVINFO_DATA device{};
            device.cbSize = sizeof(device);
            if (!SetupDiEnumDeviceInfo(raw, index, &device))
                break;
            InterfaceDevice entry;
            SP_DEVICE_INTERFACE_DATA interface_data{};
            interface_data.cbSize = sizeof(interface_data);
            entry.has_interface = SetupDiEnumDeviceInterfaces(raw, &device, &interface_class, 0, &interface_data);
            if (entry.has_interface) {
                entry.interface_path = InterfacePath(raw, interface_data);
                entry.instance_id = InstanceId(raw, device);
                entry.device_object_name = TextProperty(raw, device, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
            }
            // A device without an interface is still listed, since ListDisks ends its list at such
            // an entry.
            devices.push_back(std::move(entry));
        }
        return devices;
    }

    DWORD LogicalDriveMask() override { return ::GetLogicalDrives(); }

    std::wstring LogicalDriveStrings() override
    {
        std::wstring list(128, L'\0');
        for (;;) {
            const DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(list.size()), list.data());
            if (length == 0)
                return {};
            // A fitting result leaves out the final terminator, so it is below the buffer size; a
            // larger one is the size needed for the retry. Drives C and D give 8 characters,
            // counting the NUL after each root.
            if (length < list.size()) {
                list.resize(length);
                return list;
            }
            list.assign(length + 1, L'\0');
        }
    }

    UINT DriveType(const std::wstring& root) override { return ::GetDriveTypeW(root.c_str()); }

    std::optional<std::wstring> DosDeviceTargets(const std::wstring& device_name) override
    {
        std::wstring targets(MAX_PATH, L'\0');
        for (int attempt = 0; attempt < 8; ++attempt) {
            const DWORD length = ::QueryDosDeviceW(device_name.c_str(), targets.data(), static_cast<DWORD>(targets.size()));
            if (length != 0) {
                targets.resize(length);
                return targets;
            }
            if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                return std::nullopt;
            // QueryDosDeviceW does not report the size it needs, so the buffer grows by a fixed
            // factor: 260, 1040, 4160 characters and so on.
            targets.assign(targets.size() * 4, L'\0');
        }
        return std::nullopt;
    }

    HANDLE OpenDevice(const std::wstring& path, DWORD access, DWORD share) override
    {
        return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    bool IoControl(HANDLE handle, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size) override
    {
        // DeviceIoControl requires this when no OVERLAPPED is given; the count itself is dropped.
        DWORD returned = 0;
        return ::DeviceIoControl(handle, code, in, in_size, out, out_size, &returned, nullptr) != FALSE;
    }

    void Close(HANDLE handle) override { ::CloseHandle(handle); }
};

}  // namespace

Win32Calls& Win32Calls::System()
{
    static SystemCalls calls;
    return calls;
}

}  // namespace platform::windows
