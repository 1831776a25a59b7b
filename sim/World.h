#pragma once
// The simulated machine: USB buses with docking stations, hubs, other devices
// and cameras; the drives that hold letters; the cameras' volumes. The world
// lives in a state folder (state.json plus one volume folder per camera) and
// is saved after changes, so it survives restarts of the daemon and of the
// programs that talk to it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/CameraRecords.h"
#include "sim/Faults.h"
#include "sim/Values.h"
#include "sim/Volumes.h"

namespace sim {

// libusb's error codes, as the simulated devices report them.
enum UsbError { kNoDevice = -4, kNotFound = -5, kPipe = -9 };

struct Timing {
    int leave_ms = 300;            // from an accepted mode switch until the device leaves the bus
    int msc_return_ms = 2000;      // from leaving until it returns in MSC mode
    int simple_return_ms = 3000;   // from leaving (after "reboot") until it returns in simple mode
    int answer_ms = 2;             // latency of an IN answer
};

struct Location {
    std::string hub;             // name or 1-based number of a station, or a hub's name
    int port = 0;
    int bus = 0;                 // used when no hub is named
    std::vector<int> path;
};

struct LedEvent {
    Ms at = 0;
    std::string mode;
    int code = 0;
};

struct LogEntry {
    Ms at = 0;
    std::string channel;  // "usb", "scsi", "bus"
    std::string command;
    int status = 0;
    std::string detail;
};

struct Camera {
    std::string name;
    std::string serial;
    bool plugged = true;
    Location at;
    std::string mode = "simple";  // "simple" or "msc": the mode it is in, or is switching to
    Ms leave_at = 0;              // > 0: it will leave the bus then
    bool away = false;            // off the bus after a mode switch
    Ms return_at = 0;             // when away: when it comes back (0 = never)
    std::uint64_t uid = 0;        // USB device of the current arrival
    std::uint16_t firmware = 0x0102;
    std::string password = "pilnox";
    BasicInfo basic{};
    MenuConfig menu{};
    std::string clock_set;        // last 14 digits received
    Ms clock_set_at = 0;
    std::string idtxt_eol = "\r\n";
    std::vector<LedEvent> led;
    std::vector<LogEntry> log;
    Faults faults;
    Json timing = Json::object(); // the world's timing fields this camera has its own values for
    char letter = 0;              // drive letter while mounted
    std::string pdo;              // device object name of the current MSC arrival
    bool mounted = false;

    // Not persisted: the control exchange in progress.
    bool authed = false;
    bool answer_ready = false;
    bool withhold = false;
    std::array<std::uint8_t, 256> answer{};
    bool msc_authed = false;
    bool scsi_reply_ready = false;
    std::array<std::uint8_t, 512> scsi_reply{};

    bool OnBus() const { return plugged && !away; }
};

struct Hub {
    std::string name;
    std::string kind = "station";  // "station", "single" (one sub-hub), "hub"
    int bus = 1;
    std::vector<int> path;
    std::uint16_t vid = 0x0BDA, pid = 0x5411;
    std::vector<std::uint64_t> uids;  // top hub first
    bool plugged = true;
};

struct Device {
    std::string name;
    int bus = 1;
    std::vector<int> path;
    std::uint16_t vid = 0, pid = 0, bcd = 0x0100;
    std::uint8_t device_class = 0;
    std::uint64_t uid = 0;
};

struct Drive {
    char letter = 0;
    std::string type = "fixed";  // "fixed", "removable", "remote", "cdrom", "ramdisk"
    int number = 0;
};

// One device on a bus, as the USB library lists it.
struct UsbEntry {
    std::uint64_t uid = 0;
    int bus = 0;
    std::vector<int> path;
    int address = 0;
    std::uint64_t parent = 0;
    std::uint16_t vid = 0, pid = 0, bcd = 0;
    std::uint8_t device_class = 0;
    std::string product;
    std::string serial;
};

struct ControlResult {
    int code = 0;        // bytes moved, or a UsbError
    Bytes data;          // IN data
    bool no_answer = false;
    int latency_ms = 0;
};

struct ScsiResult {
    bool ok = false;
    Bytes data;
};

// A drive letter as the device services see it.
struct DriveView {
    std::string type;
    std::string device;
    std::filesystem::path root;
    std::string volume;
};

// The world's methods live in one file per concern: the model, its state
// file and its run-time changes in World.cpp; scenarios in Scenario.cpp; the
// USB bus and the cameras' control protocol in UsbAnswers.cpp; volumes, drive
// letters, disks and SCSI in Volumes.cpp.
class World {
public:
    explicit World(std::filesystem::path state_dir);

    // --- Scenario.cpp
    // A fresh world from a scenario: the state folder's world is replaced.
    void CreateFrom(const Json& scenario);
    // Adds a camera given as in a scenario; an error text or empty.
    std::string AddCamera(const Json& spec);

    // --- World.cpp
    // The saved world; false when there is none.
    bool Load();
    void Save();
    bool Dirty() const { return dirty_; }
    // True once after a volume was mounted or unmounted: the world must be saved now.
    bool TakeMustSave()
    {
        bool v = must_save_;
        must_save_ = false;
        return v;
    }

    // Applies whatever is due by now: devices leaving and returning.
    void Advance(Ms now);

    // Run-time changes; each returns an error text or empty on success.
    std::string Plug(const std::string& camera, const Location* at, const std::string& mode);
    std::string Unplug(const std::string& camera, const std::string& why = "unplugged");
    std::string Change(const std::string& camera, const std::vector<std::pair<std::string, std::string>>& changes);
    std::string SetFault(const std::string& camera, const std::string& fault, const Json& value);
    std::string ClearFault(const std::string& camera, const std::string& fault);
    // Connects or disconnects a hub (a whole station for a station); what
    // sits below a disconnected hub is off the bus too.
    std::string PlugHub(const std::string& hub, bool plugged);
    std::string SetTiming(const std::string& key, int value);
    // The world's timing with the camera's own values in place of its fields.
    Timing TimingOf(const Camera& c) const;
    // Finds a camera by name, or by "dock:port" of the camera docked there.
    Camera* FindCamera(const std::string& key);

    Json Status();

    // --- UsbAnswers.cpp
    std::vector<UsbEntry> UsbList();
    bool UsbPresent(std::uint64_t uid);
    // 0, or a UsbError / LIBUSB_ERROR_ACCESS (-3) when the device cannot be opened.
    int UsbOpen(std::uint64_t uid);
    int UsbReset(std::uint64_t uid);
    // Faults of the USB library as a whole: "init_fail", "list_fail".
    bool TakeBusFault(const std::string& name);
    std::string SetBusFault(const std::string& name, int count);
    ControlResult Control(std::uint64_t uid, std::uint8_t request_type, std::uint8_t request,
                          std::uint16_t value, std::uint16_t index, std::uint16_t length,
                          const Bytes& out);

    // --- Volumes.cpp
    struct DiskView {
        std::string iface, instance, pdo;
        std::string usb;  // "bus:port.port..." of a camera's disk, else empty
    };
    std::vector<DiskView> Disks();
    std::uint32_t DriveMask();
    std::optional<DriveView> DriveAt(char letter);
    ScsiResult Scsi(char letter, const std::string& volume, const Bytes& cdb, bool data_in,
                    std::uint32_t length, const Bytes& out);
    // The same request reaching the camera in MSC mode that is this USB
    // device, as it arrives over a USB cable rather than through a letter;
    // the request's CDB and length go to the camera's log.
    ScsiResult ScsiForDevice(std::uint64_t uid, const Bytes& cdb, bool data_in, std::uint32_t length,
                             const Bytes& out);
    std::string AddFile(const std::string& camera, const std::string& path, std::uint64_t size);
    std::string RemoveFile(const std::string& camera, const std::string& path);
    std::string AddDrive(char letter, const std::string& type);
    std::string RemoveDrive(char letter);

    // Called when a camera's volume becomes reachable under a letter and
    // before it stops being reachable.
    std::function<void(const Camera&, const std::filesystem::path&)> on_mount;
    std::function<void(const Camera&, const std::filesystem::path&)> on_unmount;

    const std::filesystem::path& Dir() const { return dir_; }

    // The cameras whose volumes are reachable now, with their folders (for
    // a front end that starts after the world was made).
    std::vector<std::pair<const Camera*, std::filesystem::path>> Mounts() const;

private:
    // --- Scenario.cpp
    // Reads a scenario, or a saved world (a scenario with every field given).
    void FromJson(const Json& j);
    void GenerateFiles(Camera& c, const Json& spec);

    // --- World.cpp
    Json ToJson() const;
    std::filesystem::path StatePath() const { return dir_ / "state.json"; }
    std::optional<std::pair<int, std::vector<int>>> Resolve(const Location& at);
    const Hub* FindStation(const std::string& key);
    Camera* CameraByUid(std::uint64_t uid);
    // True when a disconnected hub lies between the root and this place.
    bool BehindUnpluggedHub(int bus, const std::vector<int>& path) const;
    void Arrive(Camera& c);
    void Leave(Camera& c);
    void Log(Camera& c, const std::string& channel, const std::string& command, int status,
             const std::string& detail);
    void AddLed(Camera& c, const std::string& mode, int code);

    // --- UsbAnswers.cpp
    void HandleBlock(Camera& c, const std::array<std::uint8_t, 256>& block);

    // --- Volumes.cpp
    std::filesystem::path StoredVolume(const Camera& c) const { return dir_ / "volumes" / c.name; }
    std::filesystem::path DriveFolder(char letter) const;
    std::filesystem::path VolumePath(const Camera& c) const;
    void Mount(Camera& c);
    void Unmount(Camera& c);
    char FreeLetter() const;
    void WriteIdFile(const Camera& c);
    ScsiResult CameraScsi(Camera& c, const Bytes& cdb, bool data_in, std::uint32_t length, const Bytes& out);
    void HandleMscCommand(Camera& c, const std::array<std::uint8_t, 512>& block);

    std::filesystem::path dir_;
    Timing timing_;
    std::vector<Hub> hubs_;
    std::vector<Device> devices_;
    std::vector<Drive> drives_;
    std::vector<Camera> cameras_;
    std::uint64_t next_uid_ = 1000;
    int next_pdo_ = 0x40;
    Count init_fail_;
    Count list_fail_;
    bool must_save_ = false;
    bool dirty_ = false;
};

}  // namespace sim
