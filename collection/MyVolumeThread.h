#pragma once
// The one background thread that finds camera disks (cameras the port
// lifecycle switched to mass-storage mode, or that were in it at start-up),
// ties each to its drive letter, reads the camera's identity file from the
// volume and hands the disk to the port record with the same camera ID and
// user ID: a camera waiting in PortState::Msc gets its collection thread started, a
// camera found at start-up (PortState::MscAtStart) is only marked as found.
//
// A disk is handed on at most once while it stays present; a disk that could
// not be handed on (no letter, no identity file, no matching record yet) is
// tried again on every scan, and what is wrong with it is logged once per
// arrival. Where the system tells which USB device a disk belongs to, the
// disk goes to the port record at that place and its identity file must name
// that record's IDs; elsewhere the identity file alone finds the record. What
// a found or refused volume does to the port is the port lifecycle's to say.
//
// The scanner never writes the port table: it looks at a snapshot of the
// ports (ScannerPorts) and tells the USB thread what a volume means for one
// of them; the USB thread commits it and starts the collection. A disk is
// done with once the USB thread took what was said of it.

#include <atomic>
#include <chrono>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <wx/thread.h>

#include "platform/Devices.h"
#include "settings/CollectionChoices.h"
#include "supervision/PortState.h"

class ScannerPorts;

// The identity file of a camera volume, as far as the scanner reads it.
struct CameraIdentityFile {
    enum class Status { Read, Missing, NotOpenable, Unusable };
    Status status = Status::Missing;
    std::string camera_id;  // first line
    std::string user_id;    // second line
};

// Longest line of the identity file that is taken as an ID; a longer first
// or second line makes the file unusable.
inline constexpr std::size_t kIdentityLineLimit = 256;

// Reads the first two lines of the identity file (CR before a line break
// dropped), never more than two lines of kIdentityLineLimit bytes.
CameraIdentityFile ReadCameraIdentityFile(const std::filesystem::path& path);

class MyVolumeThread : public wxThread {
public:
    // A joinable thread that runs until the shared stop signal is raised.
    // The volumes are found through the engine's device services.
    MyVolumeThread(ScannerPorts& ports, SaveMethod method, SameNamePolicy same_name);
    ~MyVolumeThread() override;

    // One scan: camera disks, their letters, identity files and records.
    void ScanVolume();

protected:
    ExitCode Entry() override;

private:
    struct CameraDisk {
        std::string instance_id;
        std::string device_object_name;
        std::optional<platform::UsbPortPath> usb_port;
        char drive = 0;
        std::uint64_t handed_to = 0;  // the record's serial, once handed on
        std::shared_ptr<std::atomic<bool>> taken;  // set when the USB thread took the news of it

        // One arrival of a disk: its instance (the same at every arrival of
        // the same camera) under one device object (new at each arrival).
        bool SameArrival(const CameraDisk& other) const
        {
            return instance_id == other.instance_id && device_object_name == other.device_object_name;
        }
    };
    // A disk present but not handed on yet.
    struct Waiting {
        CameraDisk disk;
        std::string logged;  // the last problem logged for it
    };

    bool IsKnown(const CameraDisk& disk) const;
    Waiting& WaitingEntry(const CameraDisk& disk);
    // Step for one disk on one letter: tells the USB thread what the volume
    // means for the record it leads to; true when it leads to one.
    bool HandOn(CameraDisk& disk);
    // Logs a problem of a disk once per arrival.
    void LogOnce(Waiting& waiting, const wxString& prefix, const wxString& line);

    ScannerPorts& ports_;
    SaveMethod method_;
    SameNamePolicy same_name_;
    platform::DeviceServices& devices_;
    // Disks already handed on, and disks still waiting; only this thread
    // touches the lists.
    std::vector<CameraDisk> known_;
    std::vector<Waiting> waiting_;
    // Disks offered to a record at the last scan.
    std::vector<CameraDisk> offered_;
};
