#pragma once
// The shared picture of the docked cameras: one PortRecord per camera port
// that has (or is expected back with) a camera, in insertion order.
//
// One thread writes the table and its records: the USB thread (once it has
// ended, the engine's closing thread). Where the camera sits is fixed when
// the record is made; the camera's current device, its accepted IDs, the
// state with the time it was entered and the change of mode under way, the
// collection run and the order it was started with are committed through
// the USB thread's desk (PortDesk.h) as the port lifecycle says. The table
// lock guards them against the readers (the scanner's snapshot, tests): the
// writer changes them only with it held, and reads them without it.
//
// A record never waits for anything when it goes: a collection still going
// is asked to stop and set aside (SharedPorts::ending).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/Clock.h"
#include "camera/Timing.h"
#include "supervision/CollectionRun.h"
#include "supervision/Discovery.h"
#include "supervision/PortAddress.h"
#include "supervision/PortLifecycle.h"
#include "supervision/PortState.h"
#include "supervision/SaveLayout.h"
#include "supervision/UsbDeviceRef.h"

enum class CameraMode : std::uint8_t { Simple, Msc };

// The mode a camera's USB identity says it is in; none for other devices.
std::optional<CameraMode> ModeOf(const UsbDeviceInfo& device);

// Where a camera port is on the bus.
struct PortPlace {
    const DockRecord* dock = nullptr;
    UsbLocation location;
};

// The camera's current USB device; replaced at every change of mode.
struct PortDevice {
    CameraMode mode = CameraMode::Simple;
    std::uint16_t vid = 0, pid = 0;
    std::uint16_t bcd = 0;  // the firmware version in simple mode
    UsbDeviceRef device;

    static PortDevice Of(const UsbDeviceInfo& info, CameraMode mode);
};

class PortRecord {
public:
    // The time in a state is measured on `clock`.
    PortRecord(PortAddress address, PortPlace place, PortDevice device, PortState state,
               WallClock& clock = SystemWallClock());
    // The collection must have been ended or set aside before the record
    // goes.
    ~PortRecord();
    PortRecord(const PortRecord&) = delete;
    PortRecord& operator=(const PortRecord&) = delete;

    const PortAddress address;
    const PortPlace place;
    // Tells records apart across their lifetimes (an address may be reused).
    const std::uint64_t serial;

    PortDevice device;
    // The camera ID and user ID once the camera passed its check; empty
    // strings for a camera first seen in mass-storage mode.
    std::optional<CameraIds> identity;
    // The IDs a camera held back was read with (none when they could not
    // be read).
    std::optional<CameraIds> held_ids;
    // The firmware version the camera gave in simple mode when its IDs
    // were accepted.
    std::uint16_t firmware = 0;

    std::shared_ptr<CollectionRun> collection;
    // What the scanner started the collection with.
    std::optional<CollectionOrder> order;

    // Read by the writing thread, or by others with the table lock held.
    PortState State() const { return state_; }
    ModeChange Awaiting() const { return awaiting_; }
    // What the port lifecycle needs to know of the record now, its time
    // limits from `limits`.
    PortFacts Facts(bool intake_closed = false, const TimingTable& limits = {}) const;
    // Carries out the state part of a step: the state (and the time it was
    // entered, when it changes), the change of mode expected, and the IDs
    // released when the record's camera has gone.
    void Commit(const PortStep& step);
    // Puts the record in a state directly (a record made in a given state,
    // and tests).
    void Enter(PortState state);

    // Stops a started collection and waits for it (tests that drop their
    // records; the USB thread never waits). Never with the table lock held.
    void EndCollection();
    // Waits for a started collection to end by itself (it has ended, or it
    // was told to wind down). Never with the table lock held.
    void FinishCollection();

private:
    WallClock& clock_;
    PortState state_;
    std::chrono::steady_clock::time_point since_;
    ModeChange awaiting_ = ModeChange::None;
};

class PortTable {
public:
    void Append(std::unique_ptr<PortRecord> record);
    // Unlinks the record and hands it back to the caller.
    std::unique_ptr<PortRecord> Erase(const PortRecord* record);

    PortRecord* FindByAddress(PortAddress address) const;
    PortRecord* FindByLocation(const UsbLocation& location) const;
    PortRecord* FindBySerial(std::uint64_t serial) const;
    // The first record whose accepted IDs are these, byte for byte.
    PortRecord* FindByIdentity(const CameraIds& ids) const;
    template <typename Predicate>
    int Count(Predicate predicate) const
    {
        int count = 0;
        for (const auto& r : records_)
            count += predicate(r->State()) ? 1 : 0;
        return count;
    }

    const std::vector<std::unique_ptr<PortRecord>>& Records() const { return records_; }
    // Unlinks every record and hands them back.
    std::vector<std::unique_ptr<PortRecord>> TakeAll();

private:
    std::vector<std::unique_ptr<PortRecord>> records_;
};
