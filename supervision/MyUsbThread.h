#pragma once
// The one thread that talks to cameras in simple mode: finds the docking
// stations, polls the bus about once a second, follows every camera through
// its checks and mode changes, and takes one window request per poll.
//
// What a poll means for the port table is worked out apart from any device
// (Reconcile.h); what each happening does to a port is the port lifecycle's
// to say (PortLifecycle.h); every talk with a camera is a conversation of
// explicit steps (Conversation.h), of which the thread runs whatever is due
// and sleeps until the next one is, a device poll, a request or a worker's
// news. It is the one writer of the port table: what the scanner and the
// collections say reaches it as news (EngineInbox.h), and its desk
// (PortDesk.h) commits it; it keeps the turn to change a camera's mode. It
// never waits for another thread's I/O.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/thread.h>

#include "camera/CameraSettings.h"
#include "supervision/ConversationQueue.h"
#include "supervision/Discovery.h"
#include "supervision/MyMessage.h"
#include "supervision/PortDesk.h"
#include "supervision/PortTable.h"
#include "supervision/Reconcile.h"
#include "supervision/StartupSignal.h"

struct SharedPorts;

class MyUsbThread : public wxThread, private PortActions {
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
    bool StartUsb();
    bool ResetWaitingCameras();
    void ReleaseUsb();

    // One poll of the device list; false when the list cannot be read.
    bool Poll();
    // Carries out one finding of a poll; `at_start` in the first poll.
    void Carry(const Finding& finding, const std::vector<CameraSeen>& cameras, bool at_start);
    // A simple-mode camera at a port without a record; `settled` when it
    // was talked to a moment ago (it is owed no first-contact rest).
    void NewCamera(const CameraSeen& camera, bool settled = false);
    // A mass-storage camera at a port without a record: at the first poll it
    // was there when the application started; later it was docked so.
    void NewMscCamera(const CameraSeen& camera, bool at_start);
    void TakeRequest();
    void Sleep(ConversationQueue::TimePoint next_poll);

    // PortActions.
    PortStep Happened(PortRecord& record, PortHappening what, const wxString& text, const wxString& detail,
                      libusb_device* camera) override;
    bool DeviceOnBus(libusb_device* device) override;

    // Commits what the scanner and the collections said, in the order they
    // said it.
    void TakeNews();
    // When the cameras met in this poll have settled on the bus.
    ConversationQueue::TimePoint FirstContact();
    ConversationContext Context();

    SharedPorts& ports_;
    StartupSignal* startup_;
    RequestQueue* requests_;
    std::atomic<int> station_count_{0};

    BulkValues bulk_values_;
    std::string access_password_;
    DockList docks_;
    // The most docking stations a poll has seen beyond those of the start,
    // so that each one added is logged once.
    std::size_t stations_seen_ = 0;
    libusb_context* context_ = nullptr;

    PortDesk desk_;
    ConversationQueue conversations_;
    // No poll has been made yet: what is at the ports was there at start.
    bool first_poll_ = true;
    std::optional<ConversationQueue::TimePoint> first_contact_;
    std::optional<MyMessage> pending_request_;
    bool request_taken_ = false;
};
