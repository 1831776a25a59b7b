#pragma once
// Collects the recordings of one docked camera in mass-storage mode. Created
// idle together with the camera's port record, started by the USB thread
// once the scanner has found the camera's drive, and asked to stop when the
// camera leaves (nobody waits for it meanwhile). It tells the USB thread
// what happens to it (CollectionPorts), asks it for the turn to send its
// camera back, and never touches the port table.
//
// A run copies or moves every regular file below the volume's DCIM folder to
// SaveFolder/<camera ID>/<user ID> (SaveLayout.h), keeping the folder tree,
// one progress event per file and its bytes a few times a second, and ends
// in PortState::Stopped, Incomplete or ToSimple; a complete run switches the
// LED off and sends the camera back to simple mode, and so does a run that
// ends because the application ends.
// A run for a camera docked in mass-storage mode only sends it back (it is
// checked once it is in simple mode).
// Files are handled as VerifiedCollection.h describes: a file counts once
// its copy was checked on the disk, and the run lists every such file with
// its SHA-256 in a manifest beside them. A run that listed recordings ends
// by writing its report beside the manifest (RunReport.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <wx/string.h>
#include <wx/thread.h>

#include "camera/MscCommands.h"
#include "camera/Services.h"
#include "collection/CameraRecordings.h"
#include "supervision/CollectionRun.h"
#include "supervision/PortCauses.h"
#include "supervision/PortLifecycle.h"

class CopyObserver;
class CollectionPorts;
struct CameraVolume;
class CameraSendBack;

class MyFileSaveThread : public wxThread, public CollectionRun {
public:
    // A joinable thread for the port record with this serial; `ports`
    // outlive it. The run tells the engine what happens to it; it never
    // touches the port table.
    // `observer` (tests) is told of every copy the run flushes.
    MyFileSaveThread(std::uint64_t serial, CollectionPorts& ports, CopyObserver* observer = nullptr);
    ~MyFileSaveThread() override;

    bool Start(const CollectionOrder& order) override;
    void RequestStop() override { stop_ = true; }
    void RequestWindDown() override;
    void Wait() override;
    bool Ended() const override;

protected:
    ExitCode Entry() override;

private:
    enum class RunState { Idle, Starting, Running, NotStarted };
    bool StopRequested() const { return stop_ || wind_down_; }
    // Wound down longer ago than the grace for the file in hand.
    bool GiveUpFileInHand() const;
    // Why the destination cannot take the run yet: a kind (0: it can) and
    // the line that says so.
    struct DestinationProblem {
        int kind = 0;
        wxString text;
    };

    // The collection of the camera's recordings, then its return.
    void Collect(const CameraVolume& volume);
    DestinationProblem RootProblem();
    DestinationProblem RoomProblem(const std::filesystem::path& destination, std::uintmax_t needed);
    // Waits while there is a problem, the port showing it; false when the
    // run is to end instead (the camera left, or the application ends).
    bool WaitForDestination(const std::function<DestinationProblem()>& problem);
    // The end of a run that waited for its destination in vain.
    void EndWaiting(const CameraVolume& volume);
    // Only the camera's return to simple mode.
    void SendBackOnly(const CameraVolume& volume);
    // Sends the camera back to simple mode.
    CameraSendBack SendBack() const;

    // The save folder's root is there (or nobody watches it).
    bool RootThere();
    // Tells the port lifecycle what happened to the run: the USB thread
    // commits it.
    // `cause`: the hold's or the end's, when finer than the happening's.
    void Tell(PortHappening what, const wxString& text = wxString(), const wxString& detail = wxString(),
              PortCause cause = PortCause::None);

    const std::uint64_t serial_;  // the port record's
    CopyObserver* const observer_;
    CollectionPorts& ports_;
    const Services& services_;
    // The camera's mass-storage commands, on the engine's services.
    const MscCommander commands_;
    CollectionOrder order_;
    std::atomic<RunState> run_{RunState::Idle};
    // Start() ends Starting under this lock, and Wait() waits for that end
    // with it: std::atomic::wait is not used for it because with the MinGW
    // libstdc++ it can miss the notification and then waits for ever.
    std::mutex start_mutex_;
    std::condition_variable start_ended_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> wind_down_{false};
    std::atomic<std::chrono::steady_clock::rep> wound_down_at_{0};
    std::once_flag joined_;
};
