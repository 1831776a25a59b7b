#pragma once
// The device services on a Linux machine.
//
// Disks come from sysfs (/sys/class/block, whole disks with a device behind
// them). Linux has no drive letters, so this backend keeps its own table: the
// file system mounted at "/" is C:, and every mounted volume of a removable
// disk gets a letter from D to Z, kept while it stays mounted; a new volume
// takes the first free letter. Mounts are read from /proc/self/mountinfo. A
// camera disk that nobody has mounted yet is mounted through udisks. SCSI
// requests go through SG_IO on the disk's device node, once the volume's
// file system has been written out to it (a vendor command may send the
// camera off the bus).
//
// All members may be called from any thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Devices.h"
#include "platform/linux/SgIo.h"

namespace platform {

struct LinuxDeviceOptions {
    std::filesystem::path sysfs = "/sys";
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path dev = "/dev";
    // Time the desktop gets to mount a new camera disk by itself before this
    // backend asks udisks, and the pause between two requests for one disk.
    std::chrono::milliseconds mount_delay{3000};
    std::chrono::milliseconds mount_retry{30000};
    // Starts mounting the device node without waiting for the result; the
    // default runs "udisksctl mount -b <node>" and logs a failure, from a
    // thread of the services' own that StopWork() ends and joins.
    std::function<void(const std::string& node)> mount;
    // Hands one SG_IO header to the kernel; the default is ioctl(SG_IO).
    sgio::Issue issue;
    // Writes what the system still holds for the file system mounted at the
    // folder to its disk; the default is syncfs(2).
    std::function<void(const std::filesystem::path& mount_point)> flush;
};

// One line of /proc/self/mountinfo, with the escapes of its paths decoded.
struct MountEntry {
    int mount_id = 0;
    std::string device;       // "major:minor"
    std::string root;         // folder of the file system that is mounted
    std::string mount_point;
    std::string source;       // e.g. "/dev/sdb1"
};

// Parses mountinfo text; lines that do not fit the format are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Decodes the octal escapes ("\040" for a space) of a mountinfo path.
std::string DecodeMountPath(std::string_view field);

class LinuxDeviceServices final : public DeviceServices {
public:
    explicit LinuxDeviceServices(LinuxDeviceOptions options = {});
    ~LinuxDeviceServices() override;

    std::optional<std::vector<DiskInfo>> ListDisks() override;
    std::uint32_t LogicalDrives() override;
    std::vector<std::string> LogicalDriveStrings() override;
    DriveType GetDriveType(char letter) override;
    std::optional<std::string> DeviceBehindDrive(char letter) override;
    std::optional<std::filesystem::path> DriveRoot(char letter) override;
    std::unique_ptr<VolumeHandle> OpenVolume(char letter) override;
    void StopWork() override;

private:
    // One udisksctl being waited for.
    struct Watcher {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void RunUdisksMount(const std::string& node);

    struct Snapshot;
    struct Drive {
        std::string key;          // the mount that holds the letter
        std::string disk;         // whole disk's kernel name, e.g. "sdb"
        std::filesystem::path root;
        DriveType type = DriveType::Unknown;
    };
    struct MountAttempt {
        std::chrono::steady_clock::time_point first_seen;
        std::chrono::steady_clock::time_point last_request;
        bool requested = false;
    };

    // Re-reads the mounts and brings the letter table up to date; the
    // caller holds the lock.
    void RefreshLocked();
    const Drive* FindLocked(char letter) const;
    void MountCameraDisks(const Snapshot& snapshot, const std::vector<MountEntry>& mounts);

    LinuxDeviceOptions options_;
    std::mutex lock_;
    std::map<char, Drive> drives_;
    std::map<std::string, MountAttempt> mount_attempts_;  // by instance ID
    std::mutex watchers_lock_;
    std::vector<Watcher> watchers_;
};

}  // namespace platform
