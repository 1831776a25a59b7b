#pragma once
// The USB thread running against a simulated machine, with recorders in
// place of the window and the log.

#include <chrono>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Recorders.h"
#include "SimHarness.h"
#include "camera/Services.h"
#include "camera/Timing.h"
#include "tests/support/RecordingClock.h"
#include "settings/MyConfig.h"
#include "supervision/MyMessage.h"
#include "supervision/MyUsbThread.h"
#include "supervision/PortState.h"
#include "supervision/SharedPorts.h"
#include "supervision/StartupSignal.h"
#include "supervision/ThreadEvents.h"
#include "tests/support/TempFolder.h"

namespace usbtest {

using Json = simtest::Json;

// A camera in simple mode at a station port.
Json Camera(const std::string& name, int dock, int port, const std::string& camera_id,
            const std::string& user_id, const std::string& firmware = "0x0102");

// Stations "dock1", "dock2", ... on bus 1 at paths [1], [2], ..., a fixed C:
// and the cameras.
Json World(std::vector<Json> cameras, int stations = 1);

// Takes the answered requests as well as the port events.
class WindowRecorder : public EventRecorder {
public:
    void QueueEvent(wxEvent* event) override;
    std::vector<MyMessage> Results();

private:
    std::mutex mutex_;
    std::vector<MyMessage> results_;
};

struct PortView {
    PortState state = PortState::Empty;
    std::optional<CameraIds> identity;
    std::uint16_t vid = 0;
};

class UsbThreadTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the world and starts the USB thread; returns the station count.
    int Start(const Json& world);
    // Stops the thread as the engine does and drops the records.
    void Stop();

    simtest::Daemon& Sim() { return simtest::Daemon::Get(); }
    // "tesrin-sim <args>" against the test's world; fails the test on error.
    void Tool(const std::string& args);
    Json Camera(const std::string& name) { return Sim().Camera(name); }

    // Port state events for one port, in order.
    std::vector<PortState> States(int dock, int port);
    std::vector<EventRecorder::Event> PortEvents(int dock, int port);
    bool WaitForState(int dock, int port, PortState state, int bound_ms = 15000);
    // The record at the port as the table holds it now.
    std::optional<PortView> Record(int dock, int port);
    bool WaitForRecordState(int dock, int port, PortState state, int bound_ms = 15000);
    std::vector<wxString> Log() { return log_.Lines(); }
    bool Logged(const wxString& line);
    bool WaitForLog(const wxString& line, int bound_ms = 15000);
    // LED codes the camera received in simple mode, in order.
    std::vector<int> SimpleLeds(const std::string& camera);

    void Post(MyMessage message) { requests_.Post(message); }
    std::vector<MyMessage> Results();

    TempFolder folder_;
    std::filesystem::path save_folder_;
    std::unique_ptr<MyConfig> config_;
    WindowRecorder recorder_;
    LogRecorder log_;
    EventSinkPtr events_;
    // The shared ports, made at their first use from the timings and the
    // clock the test chose until then.
    SharedPorts& Ports();
    std::unique_ptr<SharedPorts> ports_;
    TimingTable timing_;
    WallClock* clock_ = &SystemWallClock();
    RecordingClock recording_clock_;
    StartupSignal startup_;
    RequestQueue requests_;
    std::unique_ptr<MyUsbThread> thread_;
};

}  // namespace usbtest
