#pragma once
// A Windows machine as the device services' Win32 calls see it, set up by a
// test: its volumes, drive letters and their devices, and a device behind
// every opened volume that answers pass-through requests.

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "platform/windows/PassThrough.h"
#include "platform/windows/Win32Calls.h"

class ScriptedWindows : public platform::windows::Win32Calls {
public:
    using InterfaceDevice = platform::windows::InterfaceDevice;
    using PassThroughRecord = platform::windows::PassThroughRecord;

    // One DeviceIoControl call, with the record as it arrived.
    struct IoCall {
        HANDLE handle = nullptr;
        DWORD code = 0;
        DWORD in_size = 0;
        DWORD out_size = 0;
        bool in_is_out = false;
        PassThroughRecord record{};
        std::vector<std::uint8_t> data;  // the data buffer on arrival, for data-out requests
    };
    struct Opened {
        std::wstring path;
        DWORD access = 0;
        DWORD share = 0;
    };

    // What the setup services list; empty optional: the list is unavailable.
    std::optional<std::vector<InterfaceDevice>> interfaces = std::vector<InterfaceDevice>{};
    std::vector<GUID> asked_classes;
    DWORD drive_mask = 0;
    std::wstring drive_strings;                  // NUL-separated
    std::map<std::wstring, UINT> drive_types;    // by root, "E:\\"
    std::map<std::wstring, std::wstring> dos_devices;  // by name, "E:"
    bool opening_fails = false;
    // Answers a request on an opened volume: fills the record's status and,
    // for data-in requests, the buffer; the result is DeviceIoControl's.
    std::function<bool(PassThroughRecord&)> device = [](PassThroughRecord&) { return true; };

    std::vector<Opened> opened;
    std::vector<IoCall> io_calls;
    std::vector<HANDLE> closed;

    std::optional<std::vector<InterfaceDevice>> PresentInterfaces(const GUID& interface_class) override
    {
        asked_classes.push_back(interface_class);
        return interfaces;
    }
    DWORD LogicalDriveMask() override { return drive_mask; }
    std::wstring LogicalDriveStrings() override { return drive_strings; }
    UINT DriveType(const std::wstring& root) override
    {
        const auto it = drive_types.find(root);
        return it == drive_types.end() ? DRIVE_NO_ROOT_DIR : it->second;
    }
    std::optional<std::wstring> DosDeviceTargets(const std::wstring& name) override
    {
        const auto it = dos_devices.find(name);
        if (it == dos_devices.end())
            return std::nullopt;
        return it->second;
    }
    HANDLE OpenDevice(const std::wstring& path, DWORD access, DWORD share) override
    {
        opened.push_back({path, access, share});
        if (opening_fails)
            return INVALID_HANDLE_VALUE;
        return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x100 + opened.size()));
    }
    bool IoControl(HANDLE handle, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size) override
    {
        IoCall call;
        call.handle = handle;
        call.code = code;
        call.in_size = in_size;
        call.out_size = out_size;
        call.in_is_out = in == out;
        auto* record = static_cast<PassThroughRecord*>(in);
        std::memcpy(&call.record, record, sizeof(call.record));
        const auto& header = record->header;
        if (header.DataBuffer && header.DataIn == SCSI_IOCTL_DATA_OUT) {
            const auto* data = static_cast<const std::uint8_t*>(header.DataBuffer);
            call.data.assign(data, data + header.DataTransferLength);
        }
        io_calls.push_back(std::move(call));
        return device(*record);
    }
    void Close(HANDLE handle) override { closed.push_back(handle); }
};
