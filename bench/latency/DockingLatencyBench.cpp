// Docking to done for a full house: 32 cameras docked at once on four
// docking stations, run by the engine as the application runs it (the USB
// thread, the volume scanner and the collections) at the real protocol
// timings, against the device simulator.
//
// For every camera it prints the time from docking to "done" (back in simple
// mode after its collection) and the sum of the waits its own road cannot
// avoid: one second after every camera command that passed the
// authentication, one second at the end of every mass-storage command, and
// the simulated camera's own time to change mode twice. The first-contact
// rest of a poll and the wait for the next whole second before the clock is
// set are shared or vary; they are not in the sum. Beside them, the time
// from the switch to mass-storage mode (reported after its command's rest)
// to the start of the collection. At the end: the medians and the last
// camera.
//
// Usage: docking_latency_bench [--cameras 32] [--dir /var/tmp/tesrin-latency-bench]
// (see bench/README.md)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/init.h>
#include <wx/log.h>

#include "camera/CameraSettings.h"
#include "collection/MyFileSaveThread.h"
#include "collection/MyVolumeThread.h"
#include "supervision/Engine.h"
#include "supervision/PortState.h"
#include "supervision/SaveFolder.h"
#include "supervision/ThreadEvents.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int cameras = 32;
    fs::path dir = "/var/tmp/tesrin-latency-bench";
    fs::path log;     // the application's log lines, when given
    fs::path status;  // the simulator's world at the end (with every camera's command log), when given
};

std::string Quote(const fs::path& p)
{
    return "'" + p.string() + "'";
}

std::string Tool(const Options& o, const std::string& args)
{
    const fs::path out = o.dir / "tool.out";
    std::system((std::string(TESRIN_SIM_TOOL) + " --state " + Quote(o.dir / "sim") + " " + args + " > " +
                 Quote(out) + " 2>&1")
                    .c_str());
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Drops every log line.
class Discard : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

// Notes when each port first reported the states the figures need.
class DoneClock : public wxEvtHandler {
public:
    using Times = std::map<int, Clock::time_point>;  // by port * 256 + dock

    void QueueEvent(wxEvent* event) override
    {
        std::unique_ptr<wxEvent> owned(event);
        auto* e = dynamic_cast<wxThreadEvent*>(event);
        if (!e || e->GetId() != ID_PORT_STATE)
            return;
        std::lock_guard lock(mutex_);
        const auto state = e->GetExtraLong();
        if (state == StateNumber(PortState::Done) || state == StateNumber(PortState::ToMsc) ||
            state == StateNumber(PortState::Collecting))
            times_[state].try_emplace(e->GetInt(), Clock::now());
    }
    Times First(PortState state)
    {
        std::lock_guard lock(mutex_);
        return times_[StateNumber(state)];
    }
    std::size_t DoneCount()
    {
        std::lock_guard lock(mutex_);
        return times_[StateNumber(PortState::Done)].size();
    }

private:
    std::mutex mutex_;
    std::map<long, Times> times_;
};

// The waits of one camera's own road, from what the simulated camera saw.
double MandatedSeconds(const Json& camera, const Json& timing)
{
    double seconds = 0;
    for (const auto& c : camera["commands"]) {
        const std::string channel = c["channel"].get<std::string>();
        const std::string command = c["command"].get<std::string>();
        if (channel == "scsi")
            seconds += 1.0;  // the closing wait of every mass-storage command
        else if (channel == "usb" && command != "Authenticate" && command != "open" && command != "reset")
            seconds += 1.0;  // the rest after a command that passed the authentication
    }
    const double leave = timing.value("leave_ms", 300) / 1000.0;
    seconds += leave + timing.value("msc_return_ms", 2000) / 1000.0;
    seconds += leave + timing.value("simple_return_ms", 3000) / 1000.0;
    return seconds;
}

int Inner(const Options& o)
{
    wxInitializer wx;
    // The toolkit owns the active target and deletes it at its cleanup.
    // Worker threads queue their lines for the main thread's target.
    FILE* log = o.log.empty() ? nullptr : std::fopen(o.log.c_str(), "w");
    if (log) {
        wxLog::SetActiveTarget(new wxLogStderr(log));
        wxLog::SetTimestamp("%H:%M:%S.%l");
    } else {
        wxLog::SetActiveTarget(new Discard);
    }
    SaveFolder = wxString::FromUTF8((o.dir / "save").string());
    fs::create_directories(o.dir / "save");

    DoneClock window;
    auto sink = std::make_shared<EventSink>(&window);
    const auto docked = Clock::now();
    {
        Engine engine(sink, [](std::uint64_t serial, CollectionPorts& ports) {
            return std::make_shared<MyFileSaveThread>(serial, ports);
        });
        const std::optional<int> stations = engine.StartUsb(ParseBulkSettings("4,2,6,1,1,1,1,0,0,0,1"));
        if (!stations || *stations < 1) {
            std::cerr << "docking_latency_bench: no docking station\n";
            return 1;
        }
        engine.StartScanner(
            std::make_unique<MyVolumeThread>(engine.Ports(), SaveMethod::Copy, SameNamePolicy::Overwrite));
        const auto give_up = docked + std::chrono::minutes(30);
        while (static_cast<int>(window.DoneCount()) < o.cameras && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            wxLog::FlushActive();  // the workers' lines wait for the main thread
        }
        engine.Shutdown();
        wxLog::FlushActive();
    }
    sink->Detach();

    const Json status = Json::parse(Tool(o, "status"));
    if (!o.status.empty())
        std::ofstream(o.status) << status.dump(1);
    const Json timing = status.value("timing", Json::object());
    std::map<std::string, Json> cameras;
    for (const auto& c : status["cameras"])
        cameras[c["name"].get<std::string>()] = c;

    const auto done = window.First(PortState::Done);
    const auto switched = window.First(PortState::ToMsc);
    const auto collecting = window.First(PortState::Collecting);
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    std::vector<double> latencies, idle;
    std::printf("%-8s %12s %14s %16s\n", "port", "docked->done", "mandated waits", "switch->collect");
    for (int i = 0; i < o.cameras; ++i) {
        const int dock = 1 + i / 8, port = 1 + i % 8, key = port * 256 + dock;
        const std::string name = "c" + std::to_string(i + 1);
        const double mandated = MandatedSeconds(cameras[name], timing);
        std::string collect = "-";
        if (switched.count(key) && collecting.count(key)) {
            idle.push_back(seconds(switched.at(key), collecting.at(key)));
            collect = std::to_string(idle.back()).substr(0, 5) + " s";
        }
        if (!done.count(key)) {
            std::printf("[%d:%d]    %12s %12.1f s %16s\n", dock, port, "not done", mandated, collect.c_str());
            continue;
        }
        latencies.push_back(seconds(docked, done.at(key)));
        std::printf("[%d:%d]    %10.1f s %12.1f s %16s\n", dock, port, latencies.back(), mandated, collect.c_str());
    }
    if (latencies.empty())
        return 1;
    std::sort(latencies.begin(), latencies.end());
    std::sort(idle.begin(), idle.end());
    std::printf("done: %zu of %d; median %.1f s, last %.1f s\n", latencies.size(), o.cameras,
                latencies[latencies.size() / 2], latencies.back());
    if (!idle.empty())
        std::printf("switch->collect: median %.1f s, longest %.1f s (the camera itself needs about %.1f s)\n",
                    idle[idle.size() / 2], idle.back(),
                    (timing.value("leave_ms", 300) + timing.value("msc_return_ms", 2000)) / 1000.0 - 1.0);
    return static_cast<int>(latencies.size()) == o.cameras ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    bool inner = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--inner")
            inner = true;
        else if (a == "--cameras" && i + 1 < argc)
            o.cameras = std::atoi(argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            o.dir = argv[++i];
        else if (a == "--log" && i + 1 < argc)
            o.log = fs::absolute(argv[++i]);
        else if (a == "--status" && i + 1 < argc)
            o.status = fs::absolute(argv[++i]);
        else {
            std::cerr << "usage: docking_latency_bench [--cameras N] [--dir DIR] [--log FILE] [--status FILE]\n";
            return 2;
        }
    }
    if (o.cameras < 1 || o.cameras > 32) {
        std::cerr << "docking_latency_bench: 1 to 32 cameras (four stations)\n";
        return 2;
    }
    if (inner)
        return Inner(o);

    // The world: four stations, every port taken by a camera in simple mode
    // with two small recordings, and only the system drive C: in use.
    fs::remove_all(o.dir);
    fs::create_directories(o.dir);
    Json hubs = Json::array();
    for (int s = 1; s <= 4; ++s)
        hubs.push_back({{"name", "dock" + std::to_string(s)}, {"kind", "station"}, {"bus", 1}, {"path", {s}}});
    Json cameras = Json::array();
    for (int i = 0; i < o.cameras; ++i) {
        char camera_id[16], user_id[16];
        std::snprintf(camera_id, sizeof camera_id, "%05d", 10001 + i);
        std::snprintf(user_id, sizeof user_id, "U%05d", i + 1);
        cameras.push_back({{"name", "c" + std::to_string(i + 1)},
                           {"at", {{"dock", "dock" + std::to_string(1 + i / 8)}, {"port", 1 + i % 8}}},
                           {"mode", "simple"},
                           {"camera_id", camera_id},
                           {"user_id", user_id},
                           {"recordings", Json::array({{{"folder", "DCIM/100MEDIA"}, {"count", 2}, {"size", 100000}}})}});
    }
    const Json world = {{"hubs", hubs}, {"drives", Json::array({{{"letter", "C"}, {"type", "fixed"}}})},
                        {"cameras", cameras}};
    std::ofstream(o.dir / "world.json") << world.dump(1);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string command = std::string(TESRIN_SIM_TOOL) + " run --state " + Quote(o.dir / "sim") + " --scenario " +
                          Quote(o.dir / "world.json") + " -- " + Quote(self) + " --inner";
    for (int i = 1; i < argc; ++i)
        command += std::string(" ") + Quote(argv[i]);
    const int rc = std::system(command.c_str());
    Tool(o, "stop");
    // The daemon removes its socket as it ends.
    std::error_code ec;
    for (int i = 0; i < 50 && (fs::remove_all(o.dir, ec), ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return rc == 0 ? 0 : 1;
}
