#pragma once
// Disks, drive letters, volumes and SCSI pass-through: what the camera's
// mass-storage side needs from the operating system. One backend is chosen
// once per process: the simulator's when the process was started under the
// device simulator, the operating system's otherwise.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
// <windows.h> makes GetDriveType a macro for GetDriveTypeA/W. Taken in here
// first, without that macro, the member below keeps its name in every file,
// whatever it includes after this header.
#include "platform/windows/Win32.h"
#endif

namespace platform {

// Where a USB device sits: its bus and the port numbers from the root hub
// down, numbered as the USB library numbers them.
struct UsbPortPath {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;
    bool operator==(const UsbPortPath&) const = default;
};

// One present disk device.
struct DiskInfo {
    std::string interface_path;      // e.g. "...USBSTOR#DISK&VEN_x&PROD_y&REV_z..."
    std::string instance_id;         // stable while the disk stays present
    std::string device_object_name;  // what DeviceBehindDrive() gives for its volume
    // The USB device the disk belongs to, where the system can tell.
    std::optional<UsbPortPath> usb_port;
};

enum class DriveType { Unknown, NoRootDir, Removable, Fixed, Remote, CdRom, RamDisk };

// One SCSI request with a 10-byte (or shorter) command descriptor block.
struct ScsiRequest {
    std::uint8_t cdb[16] = {};
    std::uint8_t cdb_length = 0;
    bool data_in = false;            // device to host
    std::uint8_t* data = nullptr;
    std::uint32_t data_length = 0;
    std::uint32_t timeout_seconds = 0;
};

// An open volume; closed when destroyed.
class VolumeHandle {
public:
    virtual ~VolumeHandle() = default;
    // Sends one request; true when the system and the device accepted it.
    virtual bool ScsiPassThrough(ScsiRequest& request) = 0;
    // Hands the system's own handle of the volume to the caller, who closes
    // it from then on (on Windows a volume HANDLE); empty where the backend
    // has none to give (then the object keeps the volume).
    virtual std::optional<std::uintptr_t> ReleaseSystemHandle() { return std::nullopt; }
};

class DeviceServices {
public:
    virtual ~DeviceServices() = default;

    // Present disk devices; empty optional when the list cannot be read.
    virtual std::optional<std::vector<DiskInfo>> ListDisks() = 0;
    // Drive letters in use: bit 0 = 'A'.
    virtual std::uint32_t LogicalDrives() = 0;
    // Root paths of the drives in use ("D:\" style), in letter order.
    virtual std::vector<std::string> LogicalDriveStrings() = 0;
    virtual DriveType GetDriveType(char letter) = 0;
    // Device object behind a drive letter; empty optional when none.
    virtual std::optional<std::string> DeviceBehindDrive(char letter) = 0;
    // Folder through which the drive's files are reached.
    virtual std::optional<std::filesystem::path> DriveRoot(char letter) = 0;
    // Opens the volume of a drive letter for SCSI requests.
    virtual std::unique_ptr<VolumeHandle> OpenVolume(char letter) = 0;
    // Ends the work the services do in the background on their own (a
    // mount being waited for) and waits until it has ended; called when the
    // application's workers end.
    virtual void StopWork() {}
};

// The backend of this process, chosen at its first use: the simulator's
// when the USB library this process runs on is the simulator's stand-in and
// the environment names the simulator's daemon, the system's otherwise.
DeviceServices& Devices();

// True when the USB library loaded in this process is the device
// simulator's stand-in (it carries a mark that the real library lacks).
bool UsbLibraryIsSimulator();

}  // namespace platform
