#pragma once
// A simulated machine with cameras in mass-storage mode at the ports of one
// docking station, the port records the USB thread would have made for them,
// a save folder, and recorders in place of the window and the log.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Recorders.h"
#include "SimHarness.h"
#include "camera/Services.h"
#include "camera/Timing.h"
#include "tests/support/DelegatingClock.h"
#include "collection/VerifiedCopier.h"
#include "collection/MyVolumeThread.h"
#include "supervision/CollectionRun.h"
#include "supervision/PortState.h"
#include "supervision/SharedPorts.h"
#include "supervision/ThreadEvents.h"
#include "tests/support/NewsDesk.h"
#include "tests/support/TempFolder.h"

class PortRecord;

namespace coltest {

using Json = simtest::Json;
namespace fs = std::filesystem;

// `count` recordings "<folder>/A0001.MP4" ... with sizes size, size+1, ...
Json Recordings(int count, std::uint64_t size, const std::string& folder = "DCIM/100MEDIA");

// A camera in mass-storage mode at port `port` of the station.
Json MscCamera(const std::string& name, int port, const std::string& camera_id, const std::string& user_id,
               Json files);

// Digests of what the simulator generates for the camera's files, by path
// below DCIM.
std::map<fs::path, std::string> GeneratedRecordings(const Json& camera);

// Stations "dock1", "dock2", ... on bus 1 at paths [1], [2], ..., a fixed
// drive C: and the cameras.
Json World(std::vector<Json> cameras, int stations = 1);

// Relative path -> digest ("<size>:<hash>") of every regular file below a
// folder; short enough for failure messages.
std::map<fs::path, std::string> Snapshot(const fs::path& folder);
// The same of the recordings saved in a destination folder: without the
// run manifests and reports beside them.
std::map<fs::path, std::string> SavedRecordings(const fs::path& destination);
std::string Digest(const std::string& content);

class CollectionTest : public ::testing::Test {
protected:
    // The daemon first: the process's device services are chosen at their
    // first use, by the socket it names in the environment.
    CollectionTest() { simtest::Daemon::Get(); }

    void SetUp() override;
    void TearDown() override;

    // Loads the world; the save folder is below `save_root` (default: a
    // temporary folder on the simulator's file system).
    void Load(const Json& world);
    // A record as the port lifecycle leaves it; with a collection thread
    // (idle) unless `with_thread` is false. The camera's folder below the
    // save folder is created when `make_folder` is set, as the port
    // lifecycle does. The collection tells `observer` (if any) of its
    // copies.
    PortRecord* AddRecord(int port, PortState state, const std::string& camera_id, const std::string& user_id,
                          bool with_thread = true, bool make_folder = true, CopyObserver* observer = nullptr);
    // Unlinks and deletes a record as the USB thread does when its camera
    // left (stopping and waiting for a started collection).
    void RemoveRecord(PortRecord* record);

    // Stops the scanner, drops every record and forgets what was recorded.
    void Reset();

    void StartScanner(bool move_files, bool skip_existing);
    void StopScanner();

    // What the scanner started the record's collection with, if it did.
    std::optional<CollectionOrder> Order(PortRecord* record);
    // The record's collection (none once it could not start).
    std::shared_ptr<CollectionRun> Collection(PortRecord* record);

    // Waits for one of the end states and for the collection thread to end.
    PortState WaitForEnd(PortRecord* record, int bound_ms = 20000);

    // Takes the camera off the bus, lets the scanner see it gone, and plugs
    // it in again in mass-storage mode.
    void Replug(const std::string& camera);

    fs::path Destination(const std::string& camera_id, const std::string& user_id) const;
    fs::path Volume(const std::string& camera);
    // Waits until a camera sent back to simple mode has left mass-storage
    // mode (its volume is no longer mounted).
    void WaitUntilBackInSimpleMode(const std::string& camera);
    // "chk_psw:1", "set_led:1", "reboot:1", ... as the camera received them.
    std::vector<std::string> ScsiCommands(const std::string& camera);
    // LED codes set in mass-storage mode, "0x31" ...
    std::vector<std::string> Leds(const std::string& camera);
    // The letter the camera's volume is mounted on.
    char Letter(const std::string& camera);

    std::vector<EventRecorder::Event> Events() { return window_.Events(); }
    std::vector<ByteProgress> ByteReports() { return window_.Bytes(); }
    // The record's state, read as the engine's readers do (under the table
    // lock: the desk commits on a thread of its own).
    PortState StateOf(const PortRecord* record);
    // The timings the workers are started with.
    TimingTable& Timing() { return ports_.services.timing; }

    fs::path save_root_;
    EventRecorder window_;
    std::unique_ptr<LogRecorder> log_;
    EventSinkPtr sink_ = std::make_shared<EventSink>(&window_);
    // The clock the workers and the records run on; a test may put its own
    // in place (DelegatingClock::Scope).
    DelegatingClock clock_;
    // Short closing waits and scans; a test may change them before it starts
    // a worker.
    SharedPorts ports_{sink_, Services{clock_, ShortTimings(), devices_}};
    // Commits what the scanner and the collections say.
    std::unique_ptr<NewsDesk> desk_ = std::make_unique<NewsDesk>(ports_);

private:
    // The process's device services, counting the disk lists the scanner
    // takes.
    class CountedDevices : public platform::DeviceServices {
    public:
        std::optional<std::vector<platform::DiskInfo>> ListDisks() override
        {
            ++lists_;
            return platform::Devices().ListDisks();
        }
        std::uint32_t LogicalDrives() override { return platform::Devices().LogicalDrives(); }
        std::vector<std::string> LogicalDriveStrings() override { return platform::Devices().LogicalDriveStrings(); }
        platform::DriveType GetDriveType(char letter) override { return platform::Devices().GetDriveType(letter); }
        std::optional<std::string> DeviceBehindDrive(char letter) override
        {
            return platform::Devices().DeviceBehindDrive(letter);
        }
        std::optional<std::filesystem::path> DriveRoot(char letter) override
        {
            return platform::Devices().DriveRoot(letter);
        }
        std::unique_ptr<platform::VolumeHandle> OpenVolume(char letter) override
        {
            return platform::Devices().OpenVolume(letter);
        }
        long Lists() const { return lists_; }

    private:
        std::atomic<long> lists_{0};
    };

    static TimingTable ShortTimings();

    TempFolder temp_;
    CountedDevices devices_;
    std::unique_ptr<MyVolumeThread> scanner_;
};

// Partial files below a folder (there must never be any after a run).
std::vector<fs::path> PartialFiles(const fs::path& folder);

}  // namespace coltest
