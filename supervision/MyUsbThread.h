#pragma once
// The one thread that talks to cameras in simple mode: finds the docking
// stations, follows every camera through its checks and mode changes, and
// handles one window request per poll cycle. What each happening does to a
// port is decided by the port lifecycle (PortLifecycle.h); this thread finds
// out what happened and carries the step out.
//
// The table lock is taken only to look at the table and to commit a step;
// every command to a camera and every rest runs without it.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/thread.h>

#include "camera/CameraSettings.h"
#include "supervision/Discovery.h"
#include "supervision/MyMessage.h"
#include "supervision/PortAddress.h"
#include "supervision/PortLifecycle.h"
#include "supervision/StartupSignal.h"

struct PortRecord;
struct SharedPorts;
class UsbHandle;

class MyUsbThread : public wxThread {
public:
    // A joinable thread: the engine asks it to stop through the shared stop
    // signal and waits for it.
    MyUsbThread(SharedPorts& ports, const BulkValues& bulk_values, StartupSignal* startup,
                RequestQueue* requests);
    // Releases the stations' hubs and the USB library; only after the
    // thread has ended and every port record has gone.
    ~MyUsbThread() override;

    // Number of docking stations found at start; valid once the start-up
    // signal was raised.
    int StationCount() const { return station_count_; }

protected:
    ExitCode Entry() override;

private:
    // What a step needs to be reported after the table lock is released.
    struct Report {
        PortAddress address;
        PortStep step;
        wxString identity;  // "camera ID\nuser ID\nfirmware"
    };

    bool StartUsb();
    bool ResetWaitingCameras();
    void ReleaseUsb();
    bool PollCycle();
    void DisconnectPass(const std::vector<UsbDeviceInfo>& cameras);
    void SimpleModeStep(const UsbDeviceInfo& camera);
    void CameraBackFromMsc(PortRecord& record, const UsbDeviceInfo& camera, const StationPort& station);
    void CatchUpMscArrivals();
    void Retire(std::unique_ptr<PortRecord> record);
    void NewCameraCheck(const UsbDeviceInfo& camera, const StationPort& station);
    void Hold(std::unique_ptr<PortRecord> record, UsbHandle& handle, PortHappening why,
              const wxString& identity, const wxString& detail = wxString());
    void MscModeStep(const UsbDeviceInfo& camera);
    void TrySwitch(PortRecord& record, const UsbDeviceRef& device);
    bool FreeDriveLetter(int state);
    PortHappening SwitchToMsc(PortAddress address, UsbHandle& handle);
    // True when the folder exists afterwards.
    bool CreateSaveFolder(PortAddress address, const std::string& camera_id, const std::string& user_id);
    void FirstContactRest(const PortStep& step);
    void Announce(const Report& report);
    void RequestStep();
    void WriteIds(PortAddress address, const UsbDeviceRef& device, MyMessage& message);
    void ChangeCameraPassword(PortAddress address, const UsbDeviceRef& device, MyMessage& message);

    SharedPorts& ports_;
    StartupSignal* startup_;
    RequestQueue* requests_;
    std::atomic<int> station_count_{0};

    BulkValues bulk_values_;
    std::string access_password_;
    DockList docks_;
    libusb_context* context_ = nullptr;
    bool first_contact_ = false;
    bool checked_new_camera_ = false;
    // Places whose camera took its mass-storage device during this cycle.
    std::vector<UsbLocation> caught_up_;
};
