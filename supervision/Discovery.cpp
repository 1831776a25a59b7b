/*
 * Finds docking stations by the shape of the hub tree and maps a camera's port path to a station
 * and port number. RecognizeStations sorts matching hubs into top and sub hubs and pairs them
 * through SubHub. StationOf then looks for the station whose top hub lies exactly two levels above
 * the camera. These steps rest on the bus number and port path that UsbLocation::Of reads.
 */
#include "supervision/Discovery.h"

#include <algorithm>
#include <cstring>

UsbLocation UsbLocation::Of(libusb_device* device)
{
    UsbLocation location;
    location.bus = libusb_get_bus_number(device);
    const int n = libusb_get_port_numbers(device, location.path, sizeof location.path);
    // A failed read gives a negative count; it is stored as length 0, so it can never serve as a
    // negative size in memcmp.
    location.path_len = n < 0 ? 0 : n;
    return location;
}

bool UsbLocation::operator==(const UsbLocation& other) const
{
    // The lengths are compared first, so one length serves both paths; bytes behind it are
    // ignored.
    return bus == other.bus && path_len == other.path_len &&
           std::memcmp(path, other.path, static_cast<size_t>(path_len)) == 0;
}

std::optional<UsbDeviceInfo> DescribeDevice(libusb_device* device)
{
    libusb_device_descriptor descriptor{};
    if (!device || libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
        return std::nullopt;
    UsbDeviceInfo info;
    info.device = device;
    info.vid = descriptor.idVendor;
    info.pid = descriptor.idProduct;
    info.bcd = descriptor.bcdDevice;
    info.location = UsbLocation::Of(device);
    return info;
}

namespace {

// The hub on the same bus one level below `top`, behind its port `port`.
libusb_device* SubHub(const std::vector<UsbDeviceInfo>& sub_hubs, const UsbLocation& top, int port)
{
    for (const UsbDeviceInfo& hub : sub_hubs) {
        const UsbLocation& l = hub.location;
        // The hub's path must be the top's path plus the port: for a top at 3 and port 2, only a
        // hub at 3, 2 on the same bus fits.
        if (l.bus == top.bus && l.path_len == top.path_len + 1 &&
            std::memcmp(l.path, top.path, static_cast<size_t>(top.path_len)) == 0 &&
            l.path[top.path_len] == port)
            return hub.device;
    }
    return nullptr;
}

}  // namespace

DockList RecognizeStations(libusb_device* const* devices, ssize_t count)
{
    std::vector<UsbDeviceInfo> tops, subs;
    for (ssize_t i = 0; i < count; ++i) {
        const auto info = DescribeDevice(devices[i]);
        if (!info || !info->IsHub())
            continue;
        // A root hub has no parent, gets an empty description here and is left out. A matching hub
        // behind another matching hub counts as a sub hub, never as a top.
        const auto parent = DescribeDevice(libusb_get_parent(devices[i]));
        if (!parent)
            continue;
        (parent->IsHub() ? subs : tops).push_back(*info);
    }

    DockList docks;
    for (const UsbDeviceInfo& top : tops) {
        libusb_device* hub1 = SubHub(subs, top.location, 1);
        libusb_device* hub2 = SubHub(subs, top.location, 2);
        if (!hub1 || !hub2)
            continue;
        auto dock = std::make_unique<DockRecord>();
        dock->dock_no = static_cast<std::uint8_t>(docks.size() + 1);
        dock->bus = top.location.bus;
        dock->path_len = top.location.path_len;
        std::memcpy(dock->path, top.location.path, sizeof dock->path);
        dock->hub = UsbDeviceRef(top.device);
        dock->sub_hub1 = UsbDeviceRef(hub1);
        dock->sub_hub2 = UsbDeviceRef(hub2);
        docks.push_back(std::move(dock));
        std::erase_if(subs, [&](const UsbDeviceInfo& s) { return s.device == hub1 || s.device == hub2; });
    }
    return docks;
}

std::optional<StationPort> StationOf(const DockList& docks, const UsbLocation& camera)
{
    for (const auto& dock : docks) {
        if (dock->bus != camera.bus)
            continue;
        // The top hub's path is read again from the device.
        const UsbLocation top = UsbLocation::Of(dock->hub.get());
        const int n = camera.path_len;
        // This check also guarantees at least two path entries, which the reads at n - 2 and n - 1
        // need. For a top at 1, 4 and a camera at 1, 4, 2, 3, sub is 2 and port is 3.
        if (n != top.path_len + 2 ||
            std::memcmp(camera.path, top.path, static_cast<size_t>(top.path_len)) != 0)
            continue;
        const int sub = camera.path[n - 2], port = camera.path[n - 1];
        if ((sub == 1 || sub == 2) && port >= 1 && port <= 4)
            return StationPort{dock.get(), PortNumber(camera)};
    }
    return std::nullopt;
}

std::uint8_t PortNumber(const UsbLocation& camera)
{
    const int n = camera.path_len;
    // Needs a path of at least two entries. Sub hub 1 gives ports 1 to 4 and sub hub 2 gives 5 to
    // 8: 2, 3 at the end of the path makes 2 * 4 + 3 - 4 = 7.
    return static_cast<std::uint8_t>(camera.path[n - 2] * 4 + camera.path[n - 1] - 4);
}

UsbDeviceList::UsbDeviceList(libusb_context* context)
{
    // On failure the count is negative and the list is set to null, so the destructor frees
    // nothing.
    count_ = libusb_get_device_list(context, &list_);
    if (count_ < 0)
        list_ = nullptr;
}

UsbDeviceList::~UsbDeviceList()
{
    if (list_)
        libusb_free_device_list(list_, 1);
}
