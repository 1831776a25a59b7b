#pragma once
// Docking stations and camera locations on the USB bus. Everything compares
// bus numbers and port-number paths, never device addresses.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <libusb.h>

#include "supervision/UsbDeviceRef.h"

inline constexpr std::uint16_t kHubVid = 0x0BDA, kHubPid = 0x5411;
inline constexpr std::uint16_t kSimpleVid = 0x4255, kSimplePid = 0x0001;
inline constexpr std::uint16_t kMscVid = 0x2588, kMscPid = 0xF600;

// Where a device sits: bus and port numbers from the root hub down.
struct UsbLocation {
    std::uint8_t bus = 0;
    int path_len = 0;
    std::uint8_t path[8] = {};

    static UsbLocation Of(libusb_device* device);
    bool operator==(const UsbLocation& other) const;
};

// A device of the current list with what the poll needs from it.
struct UsbDeviceInfo {
    libusb_device* device = nullptr;
    std::uint16_t vid = 0, pid = 0, bcd = 0;
    UsbLocation location;

    bool IsSimpleCamera() const { return vid == kSimpleVid && pid == kSimplePid; }
    bool IsMscCamera() const { return vid == kMscVid && pid == kMscPid; }
    bool IsHub() const { return vid == kHubVid && pid == kHubPid; }
};

// Descriptor and location; empty when the descriptor cannot be read.
std::optional<UsbDeviceInfo> DescribeDevice(libusb_device* device);

// One recognised docking station: a top hub with hubs behind its ports 1 and 2.
struct DockRecord {
    std::uint8_t dock_no = 0;
    std::uint8_t bus = 0;
    int path_len = 0;
    std::uint8_t path[8] = {};
    UsbDeviceRef hub;
    UsbDeviceRef sub_hub1;
    UsbDeviceRef sub_hub2;
};

using DockList = std::vector<std::unique_ptr<DockRecord>>;

// Numbers the stations of a device list in list order (first station 1).
DockList RecognizeStations(libusb_device* const* devices, ssize_t count);

// The station a camera sits in and its port there (1 to 8).
struct StationPort {
    const DockRecord* dock = nullptr;
    std::uint8_t port_no = 0;
};
std::optional<StationPort> StationOf(const DockList& docks, const UsbLocation& camera);

// Port on the station for a camera path of length n: p[n-2] * 4 + p[n-1] - 4.
std::uint8_t PortNumber(const UsbLocation& camera);

// Lists the devices; empty optional when the list cannot be read. The list
// is freed (and its references dropped) when the object goes.
class UsbDeviceList {
public:
    explicit UsbDeviceList(libusb_context* context);
    ~UsbDeviceList();
    UsbDeviceList(const UsbDeviceList&) = delete;
    UsbDeviceList& operator=(const UsbDeviceList&) = delete;

    bool Ok() const { return count_ >= 0; }
    libusb_device* const* Devices() const { return list_; }
    ssize_t Count() const { return count_ < 0 ? 0 : count_; }

private:
    libusb_device** list_ = nullptr;
    ssize_t count_ = -1;
};
