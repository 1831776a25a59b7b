#pragma once
// The one thread that talks to cameras in simple mode: finds the docking
// stations, follows every camera through its checks and mode changes, and
// handles one window request per poll cycle.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/thread.h>

#include "camera/CameraSettings.h"
#include "supervision/Discovery.h"
#include "supervision/MyMessage.h"
#include "supervision/StartupSignal.h"
#include "supervision/ThreadEvents.h"

class MyConfig;
struct PortRecord;
class UsbHandle;

class MyUsbThread : public wxThread {
public:
    MyUsbThread(MyConfig* config, EventSinkPtr events, StartupSignal* startup, RequestQueue* requests,
                wxThreadKind kind = wxTHREAD_DETACHED);
    ~MyUsbThread() override;

    // Number of docking stations found at start; valid once the start-up
    // signal was raised.
    int StationCount() const { return station_count_; }

protected:
    ExitCode Entry() override;

private:
    bool StartUsb();
    bool ResetWaitingCameras();
    void ReleaseUsb();
    bool PollCycle();
    void DisconnectPass(const std::vector<UsbDeviceInfo>& cameras);
    void SimpleModeStep(const UsbDeviceInfo& camera);
    void NewCameraCheck(const UsbDeviceInfo& camera, const StationPort& station);
    void Hold(std::unique_ptr<PortRecord> record, UsbHandle& handle, int state, bool with_text);
    void MscModeStep(const UsbDeviceInfo& camera);
    bool FreeDriveLetter(int state);
    bool SwitchToMsc(PortRecord& record, UsbHandle& handle);
    void CreateSaveFolder(const PortRecord& record);
    void FirstContactSleep();
    void RequestStep();
    void WriteIds(PortRecord& record, MyMessage& message);
    void ChangeCameraPassword(PortRecord& record, MyMessage& message);

    MyConfig* config_;
    EventSinkPtr events_;
    StartupSignal* startup_;
    RequestQueue* requests_;
    std::atomic<int> station_count_{0};

    BulkValues bulk_values_{};
    std::string access_password_;
    DockList docks_;
    libusb_context* context_ = nullptr;
    bool first_contact_ = false;
};

// True when a camera ID or user ID can serve as one folder name below the
// save folder: not empty, not "." or "..", no path separator, no ':' and no
// control character.
bool IsPlainFolderName(const std::string& id);

// An ID as the window and the log show it: control characters as '?'.
wxString DisplayId(const std::string& id);
