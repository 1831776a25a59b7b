#pragma once
// What a poll of the USB device list means for the port table: the device
// list and a snapshot of the records in, what happened out. Pure: no device,
// no lock, no thread; the USB thread takes the snapshot and carries out the
// findings.
//
// A record's camera is at its port while its own device is on the bus, or,
// once it was sent to its other mode, while it is off the bus on its way (it
// is awaited) or back at the port in that mode. Anything else at the port is
// another arrival: the record's camera has left, and what is there now is a
// camera docked anew.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "supervision/Discovery.h"
#include "supervision/PortLifecycle.h"
#include "supervision/PortTable.h"

// One record as the poll needs it.
struct RecordSnapshot {
    std::uint64_t serial = 0;
    UsbLocation place;
    libusb_device* device = nullptr;  // the record's current device
    CameraMode mode = CameraMode::Simple;
    PortFacts facts;
    bool busy = false;  // a conversation with the camera is under way
    std::optional<CameraIds> identity;  // the accepted IDs
    std::optional<CameraIds> held_ids;  // the IDs a camera held back was read with
};

// One camera device of the list, with its station port (none outside a
// docking station).
struct CameraSeen {
    UsbDeviceInfo info;
    CameraMode mode = CameraMode::Simple;
    std::optional<StationPort> station;
};

struct Finding {
    enum class Kind {
        Happening,       // `what` happened at the record's port
        NotInStation,    // a simple-mode camera outside any docking station
        NewCamera,       // a simple-mode camera at a port without a record
        NewMscCamera,    // a mass-storage camera at a port without a record
        BackInSimple,    // the record's camera may be back in simple mode: ask it who it is
    };
    Kind kind = Kind::Happening;
    std::uint64_t serial = 0;  // the record (Happening, BackInSimple)
    PortHappening what = PortHappening::CameraGone;
    std::optional<std::size_t> camera;  // index into the cameras (all but the record-only happenings)
};

// Findings in the order to carry them out: the records in table order
// (gone, away, timers), then the cameras held as duplicates of IDs that no
// other record holds any more, then the cameras in list order.
//
// A camera that comes back in simple mode where it was sent back is asked who
// it is (BackInSimple) when its record knows its IDs; a record without IDs
// (a camera docked in mass-storage mode) hears of it directly.
std::vector<Finding> Reconcile(const std::vector<RecordSnapshot>& records, const std::vector<CameraSeen>& cameras);
