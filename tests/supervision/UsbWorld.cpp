/*
 * Describes a simulated machine as JSON and runs the USB thread against it. Start loads a world
 * into the simulator, launches the thread and blocks until startup is signalled. From then on a
 * test watches two sources: the events and log lines gathered by the recorders, and the live port
 * table, read under its lock. The wait helpers poll these until a time limit. Stop, which TearDown
 * also calls, joins the thread before the port records are ended and dropped.
 */
#include "UsbWorld.h"

#include <thread>

#include "camera/CameraSettings.h"
#include "supervision/PortTable.h"
#include "supervision/SaveFolder.h"

namespace usbtest {

using namespace std::chrono_literals;

Json Camera(const std::string& name, int dock, int port, const std::string& camera_id,
            const std::string& user_id, const std::string& firmware)
{
    // The dock number has to lie between 1 and World's station count, since the "dockN" name
    // refers to a hub made there.
    return Json{{"name", name},
                {"at", {{"dock", "dock" + std::to_string(dock)}, {"port", port}}},
                {"firmware", firmware},
                {"camera_id", camera_id},
                {"user_id", user_id},
                {"settings", {3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2}},
                {"files", Json::array({{{"path", "DCIM/100MEDIA/A0001.MP4"}, {"size", 1000}}})}};
}

Json World(std::vector<Json> cameras, int stations)
{
    Json hubs = Json::array();
    for (int i = 1; i <= stations; ++i)
        hubs.push_back({{"name", "dock" + std::to_string(i)}, {"kind", "station"}, {"bus", 1}, {"path", {i}}});
    return Json{{"hubs", hubs},
                {"drives", Json::array({{{"letter", "C"}, {"type", "fixed"}}})},
                {"cameras", cameras}};
}

void WindowRecorder::QueueEvent(wxEvent* event)
{
    if (event->GetId() == ID_REQUEST_RESULT) {
        // The queue call hands over ownership, so the event is deleted here once its payload is
        // copied; other events pass on to the base class with their ownership.
        std::unique_ptr<wxEvent> owned(event);
        std::lock_guard lock(mutex_);
        results_.push_back(static_cast<wxThreadEvent*>(event)->GetPayload<MyMessage>());
        return;
    }
    EventRecorder::QueueEvent(event);
}

std::vector<MyMessage> WindowRecorder::Results()
{
    std::lock_guard lock(mutex_);
    return results_;
}

void UsbThreadTest::SetUp()
{
    timing_.first_contact_sleep = 50ms;
    timing_.command_pause = 10ms;
    timing_.request_wait = 100ms;
    save_folder_ = folder_.path() / "recordings";
    std::filesystem::create_directories(save_folder_);
    SaveFolder = wxString::FromUTF8(save_folder_.string());
    config_ = std::make_unique<MyConfig>(true, wxString::FromUTF8((folder_.path() / "app").string()));
    events_ = std::make_shared<EventSink>(&recorder_);
}

SharedPorts& UsbThreadTest::Ports()
{
    // The clock and timings are taken at the first call, so pointing clock_ elsewhere after that
    // has no effect.
    if (!ports_)
        ports_ = std::make_unique<SharedPorts>(events_, Services{*clock_, timing_, platform::Devices()});
    return *ports_;
}

void UsbThreadTest::TearDown()
{
    Stop();
    events_->Detach();
}

int UsbThreadTest::Start(const Json& world)
{
    Sim().Load(world);
    thread_ = std::make_unique<MyUsbThread>(Ports(), ParseBulkSettings(config_->bulk_settings), &startup_,
                                            &requests_);
    EXPECT_EQ(thread_->Run(), wxTHREAD_NO_ERROR);
    startup_.Wait();
    return thread_->StationCount();
}

void UsbThreadTest::Stop()
{
    // Makes a second call harmless, as when a test stops the thread itself before TearDown, and
    // covers tests that never started one.
    if (!thread_)
        return;
    ports_->stop.Raise();
    thread_->Wait();
    std::vector<std::unique_ptr<PortRecord>> records;
    {
        // The lock covers only the removal; EndCollection then runs without it.
        std::lock_guard lock(ports_->PortTableLock);
        records = ports_->table.TakeAll();
    }
    for (auto& record : records)
        record->EndCollection();
    records.clear();  // before the USB library goes with the thread
    thread_.reset();
}

void UsbThreadTest::Tool(const std::string& args)
{
    int code = 0;
    const std::string out = Sim().ToolOutput(args, &code);
    // A failed assertion leaves only this function, so the calling test is marked failed but
    // carries on.
    ASSERT_EQ(code, 0) << args << ": " << out;
}

std::vector<EventRecorder::Event> UsbThreadTest::PortEvents(int dock, int port)
{
    std::vector<EventRecorder::Event> events;
    for (const auto& e : recorder_.Events())
        if (e.id == ID_PORT_STATE && e.address == port * 256 + dock)
            events.push_back(e);
    return events;
}

std::vector<PortState> UsbThreadTest::States(int dock, int port)
{
    std::vector<PortState> states;
    for (const auto& e : PortEvents(dock, port))
        states.push_back(e.state);
    return states;
}

bool UsbThreadTest::WaitForState(int dock, int port, PortState state, int bound_ms)
{
    return simtest::WaitFor(
        [&] {
            // Searches the whole history, so a state already left still counts, and an earlier
            // occurrence satisfies a wait for a repeat.
            const auto states = States(dock, port);
            return std::find(states.begin(), states.end(), state) != states.end();
        },
        bound_ms);
}

std::optional<PortView> UsbThreadTest::Record(int dock, int port)
{
    // Needs Start or Ports() to have run first. The values are copied out under the lock because
    // the record may leave the table afterwards.
    std::lock_guard lock(ports_->PortTableLock);
    const PortRecord* record =
        ports_->table.FindByAddress({static_cast<std::uint8_t>(dock), static_cast<std::uint8_t>(port)});
    if (!record)
        return std::nullopt;
    return PortView{record->State(), record->identity, record->device.vid};
}

bool UsbThreadTest::WaitForRecordState(int dock, int port, PortState state, int bound_ms)
{
    return simtest::WaitFor(
        [&] {
            const auto view = Record(dock, port);
            // A port without a record never matches, not even when waiting for Empty.
            return view && view->state == state;
        },
        bound_ms);
}

bool UsbThreadTest::Logged(const wxString& line)
{
    const auto lines = Log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool UsbThreadTest::WaitForLog(const wxString& line, int bound_ms)
{
    return simtest::WaitFor([&] { return Logged(line); }, bound_ms);
}

std::vector<int> UsbThreadTest::SimpleLeds(const std::string& camera)
{
    std::vector<int> codes;
    const Json status = Sim().Camera(camera);
    // Codes are parsed as hexadecimal, so "1f" gives 31; entries in other modes are skipped.
    for (const auto& e : status["led"])
        if (e["mode"] == "simple")
            codes.push_back(std::stoi(e["code"].get<std::string>(), nullptr, 16));
    return codes;
}

std::vector<MyMessage> UsbThreadTest::Results()
{
    return recorder_.Results();
}

}  // namespace usbtest
