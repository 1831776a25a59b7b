#pragma once
// The shared picture of the docked cameras: one PortRecord per camera port
// that has (or is expected back with) a camera, in insertion order.
//
// The table and every record field are guarded by the table lock of
// SharedPorts; `state` is besides one atomic value, so that it can be looked
// at without the lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "supervision/PortAddress.h"
#include "supervision/UsbDeviceRef.h"

class CollectionRun;
struct DockRecord;

struct PortRecord {
    PortRecord();
    // A started collection must have ended before the record goes (see
    // EndCollection); the device reference is released.
    ~PortRecord();
    PortRecord(const PortRecord&) = delete;
    PortRecord& operator=(const PortRecord&) = delete;

    std::atomic<std::int32_t> state{0};
    const DockRecord* dock = nullptr;
    std::uint8_t bus = 0;
    std::int32_t path_len = 0;
    std::uint8_t path[8] = {};
    std::uint8_t dock_no = 0;
    std::uint8_t port_no = 0;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::uint16_t bcd = 0;  // firmware version in simple mode
    UsbDeviceRef device;
    std::optional<std::string> camera_id;
    std::optional<std::string> user_id;
    char drive = 0;
    std::unique_ptr<CollectionRun> save_thread;
    bool save_started = false;
    bool move_files = false;
    bool skip_existing = false;

    // When the record entered its current state.
    std::chrono::steady_clock::time_point state_since = std::chrono::steady_clock::now();

    PortAddress Address() const { return {dock_no, port_no}; }
    // Enters a state; the time is noted when the state changes.
    void Enter(int next)
    {
        if (state.exchange(next) != next)
            state_since = std::chrono::steady_clock::now();
    }
    // How long the record has been in its state.
    std::chrono::steady_clock::duration InStateFor() const { return std::chrono::steady_clock::now() - state_since; }
    // Stops a started collection and waits for it. Never with the table lock
    // held: the collection takes it to commit its end.
    void EndCollection();
};

class PortTable {
public:
    void Append(std::unique_ptr<PortRecord> record);
    // Unlinks the record and hands it back to the caller.
    std::unique_ptr<PortRecord> Erase(PortRecord* record);

    PortRecord* FindByAddress(std::uint8_t dock_no, std::uint8_t port_no) const;
    PortRecord* FindByLocation(std::uint8_t bus, const std::uint8_t* path, int path_len) const;
    // Both IDs present and equal, byte for byte.
    PortRecord* FindByIdentity(const std::string& camera_id, const std::string& user_id) const;
    int CountInStates(std::initializer_list<int> states) const;

    const std::vector<std::unique_ptr<PortRecord>>& Records() const { return records_; }
    // Unlinks every record and hands them back.
    std::vector<std::unique_ptr<PortRecord>> TakeAll();

private:
    std::vector<std::unique_ptr<PortRecord>> records_;
};
