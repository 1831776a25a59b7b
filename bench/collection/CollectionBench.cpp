// Collection throughput against `cp -r` on the same machine, in the same run.
//
// The program starts the device simulator with cameras in mass-storage mode,
// writes a generated recording tree onto their volumes, and then
//   1. collects one camera (volume scanner + collection thread, as in the
//      application) and copies the same tree with one `cp -r`;
//   2. collects N cameras at once and copies their trees with one `cp -r`
//      each, one after the other (one copying process at a time).
// It prints each throughput and the ratio collection / cp. The collection
// flushes every file to the disk before it counts; `cp -r` does not, so the
// time of `cp -r` followed by `sync` is printed as well.
//
// Usage: collection_bench [--total-mb 2048] [--files 200] [--cameras 8]
//                         [--dir /var/tmp/tesrin-collection-bench]
// (see bench/README.md)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/init.h>
#include <wx/log.h>

#include "camera/Timing.h"
#include "collection/MyFileSaveThread.h"
#include "collection/MyVolumeThread.h"
#include "supervision/PortState.h"
#include "supervision/PortTable.h"
#include "supervision/SaveFolder.h"
#include "supervision/SharedPorts.h"
#include "supervision/ThreadEvents.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    long long total_mb = 2048;
    int files = 200;
    int cameras = 8;
    fs::path dir = "/var/tmp/tesrin-collection-bench";
};

std::string Quote(const fs::path& p)
{
    return "'" + p.string() + "'";
}

int Shell(const std::string& command)
{
    return std::system(command.c_str());
}

// Runs the simulator tool against the bench's world.
std::string Tool(const Options& o, const std::string& args)
{
    const fs::path out = o.dir / "tool.out";
    Shell(std::string(TESRIN_SIM_TOOL) + " --state " + Quote(o.dir / "sim") + " " + args + " > " + Quote(out) +
          " 2>&1");
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Json CameraJson(const std::string& name, const std::string& dock, int port)
{
    return Json{{"name", name},
                {"serial", "BENCH" + name},
                {"at", {{"dock", dock}, {"port", port}}},
                {"mode", "msc"},
                {"camera_id", "1" + std::string(4 - std::min<std::size_t>(4, name.size()), '0') + name.substr(0, 4)},
                {"user_id", "U" + std::string(5, '0')},
                {"files", Json::array()}};
}

// Writes `files` recordings of together `bytes` into a few folders below DCIM.
void WriteRecordings(const fs::path& dcim, long long bytes, int files)
{
    static std::vector<char> block = [] {
        std::vector<char> b(1 << 20);
        std::uint64_t x = 88172645463325252ull;
        for (char& c : b) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x >> 32);
        }
        return b;
    }();
    const long long each = bytes / files;
    for (int i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "%dMEDIA/REC%04d.MP4", 100 + i % 4, i + 1);
        const fs::path file = dcim / name;
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        long long left = each + i;  // sizes differ a little
        out.write(reinterpret_cast<const char*>(&i), sizeof(i));
        left -= sizeof(i);
        while (left > 0) {
            const auto n = static_cast<std::streamsize>(std::min<long long>(left, static_cast<long long>(block.size())));
            out.write(block.data(), n);
            left -= n;
        }
    }
}

long long TreeBytes(const fs::path& folder)
{
    long long total = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            total += static_cast<long long>(e.file_size());
    return total;
}

// Stands where the main window stands: notes when each port's run began
// copying and when it ended.
class Stopwatch : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override
    {
        std::unique_ptr<wxEvent> owned(event);
        auto* e = dynamic_cast<wxThreadEvent*>(event);
        if (!e)
            return;
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (e->GetId() == ID_SAVE_PROGRESS && e->GetString().StartsWith("0/"))
            copy_start_[e->GetInt()] = now;
        if (e->GetId() == ID_PORT_STATE && e->GetExtraLong() >= ST_STOPPED && e->GetExtraLong() <= ST_TO_SIMPLE) {
            end_[e->GetInt()] = now;
            end_state_[e->GetInt()] = static_cast<int>(e->GetExtraLong());
        }
    }
    // First start of copying to the last end, over all ports; 0 if a port
    // did not end complete.
    double CopySeconds(std::size_t ports)
    {
        std::lock_guard lock(mutex_);
        if (end_.size() < ports)
            return 0;
        Clock::time_point first = Clock::time_point::max(), last = Clock::time_point::min();
        for (const auto& [port, t] : copy_start_)
            first = std::min(first, t);
        for (const auto& [port, t] : end_) {
            last = std::max(last, t);
            if (end_state_[port] != ST_TO_SIMPLE)
                return 0;
        }
        return std::chrono::duration<double>(last - first).count();
    }

private:
    std::mutex mutex_;
    std::map<int, Clock::time_point> copy_start_, end_;
    std::map<int, int> end_state_;
};

struct Camera {
    std::string name;
    std::uint8_t dock = 0, port = 0;
    std::string camera_id, user_id;
    fs::path volume;
};

struct Result {
    double collect_copy_s = 0;  // first file started .. last run ended
    double collect_whole_s = 0; // scanner start .. every thread ended (camera commands included)
    double cp_s = 0;
    double cp_sync_s = 0;
    long long bytes = 0;
};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

Result Measure(const Options& o, const std::vector<Camera>& cameras, const std::string& label)
{
    Result r;
    for (const auto& c : cameras)
        r.bytes += TreeBytes(c.volume / "DCIM");
    const fs::path save = o.dir / ("save-" + label);
    fs::remove_all(save);
    SaveFolder = wxString::FromUTF8(save.string());

    Stopwatch watch;
    auto sink = std::make_shared<EventSink>(&watch);
    SharedPorts ports(sink);
    std::vector<PortRecord*> records;
    {
        std::lock_guard lock(ports.PortTableLock);
        for (const auto& c : cameras) {
            fs::create_directories(save / c.camera_id / c.user_id);
            auto record = std::make_unique<PortRecord>();
            record->dock_no = c.dock;
            record->port_no = c.port;
            record->camera_id = c.camera_id;
            record->user_id = c.user_id;
            record->state = ST_MSC;
            record->save_thread = std::make_unique<MyFileSaveThread>(*record, ports);
            records.push_back(record.get());
            ports.table.Append(std::move(record));
        }
    }
    Shell("sync");
    const auto start = Clock::now();
    MyVolumeThread scanner(ports, false, false);
    scanner.Run();
    for (PortRecord* record : records) {
        while (record->state == ST_MSC)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (record->save_thread)
            record->save_thread->Wait();
    }
    r.collect_whole_s = Seconds(start);
    ports.stop.Raise();
    scanner.Wait();
    r.collect_copy_s = watch.CopySeconds(cameras.size());
    std::vector<std::unique_ptr<PortRecord>> gone;
    {
        std::lock_guard lock(ports.PortTableLock);
        gone = ports.table.TakeAll();
    }
    gone.clear();
    sink->Detach();

    // The cameras went back to simple mode; their trees are where the
    // simulator keeps them now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Json status = Json::parse(Tool(o, "status"));
    std::string command;
    const fs::path cp_dest = o.dir / ("cp-" + label);
    fs::remove_all(cp_dest);
    fs::create_directories(cp_dest);
    for (const auto& c : cameras)
        for (const auto& s : status["cameras"])
            if (s["name"] == c.name)
                command += (command.empty() ? "" : " && ") + std::string("cp -r ") +
                           Quote(fs::path(s["volume"].get<std::string>()) / "DCIM") + " " + Quote(cp_dest / c.name);
    Shell("sync");
    auto t = Clock::now();
    Shell(command);
    r.cp_s = Seconds(t);
    Shell("sync");
    r.cp_sync_s = Seconds(t);
    return r;
}

void Print(const std::string& title, const Result& r)
{
    const double mb = static_cast<double>(r.bytes) / 1e6;
    auto rate = [&](double s) { return s > 0 ? mb / s : 0.0; };
    std::printf("%s: %.0f MB\n", title.c_str(), mb);
    std::printf("  collection (copy phase)        %8.2f s  %8.1f MB/s\n", r.collect_copy_s, rate(r.collect_copy_s));
    std::printf("  collection (whole run)         %8.2f s  %8.1f MB/s\n", r.collect_whole_s, rate(r.collect_whole_s));
    std::printf("  cp -r                          %8.2f s  %8.1f MB/s\n", r.cp_s, rate(r.cp_s));
    std::printf("  cp -r, then sync               %8.2f s  %8.1f MB/s\n", r.cp_sync_s, rate(r.cp_sync_s));
    if (r.collect_copy_s > 0) {
        std::printf("  ratio collection/cp -r         %8.2f\n", rate(r.collect_copy_s) / rate(r.cp_s));
        std::printf("  ratio collection/(cp -r; sync) %8.2f\n", rate(r.collect_copy_s) / rate(r.cp_sync_s));
    } else {
        std::printf("  collection did not complete\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    bool inner = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--total-mb")
            o.total_mb = std::stoll(next());
        else if (a == "--files")
            o.files = std::stoi(next());
        else if (a == "--cameras")
            o.cameras = std::stoi(next());
        else if (a == "--dir")
            o.dir = next();
        else if (a == "--inner")
            inner = true;
        else {
            std::cerr << "usage: collection_bench [--total-mb MB] [--files N] [--cameras N] [--dir DIR]\n";
            return 2;
        }
    }
    if (o.cameras < 1 || o.cameras > 8 || o.files < 1 || o.total_mb < 1) {
        std::cerr << "collection_bench: 1..8 cameras, at least one file and one MB\n";
        return 2;
    }

    if (!inner) {
        // Start the simulator with the cameras, then run the measurement as a
        // program of the simulator (so the device services reach it).
        fs::remove_all(o.dir);
        fs::create_directories(o.dir);
        Json cameras = Json::array({CameraJson("solo", "dock1", 1)});
        for (int i = 1; i <= o.cameras; ++i)
            cameras.push_back(CameraJson("m" + std::to_string(i), "dock2", i));
        const Json world = {
            {"hubs", Json::array({{{"name", "dock1"}, {"kind", "station"}, {"bus", 1}, {"path", {1}}},
                                  {{"name", "dock2"}, {"kind", "station"}, {"bus", 1}, {"path", {2}}}})},
            {"drives", Json::array({{{"letter", "C"}, {"type", "fixed"}}})},
            {"cameras", cameras}};
        std::ofstream(o.dir / "world.json") << world.dump(1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string command = std::string(TESRIN_SIM_TOOL) + " run --state " + Quote(o.dir / "sim") + " --scenario " +
                              Quote(o.dir / "world.json") + " -- " + Quote(self) + " --inner";
        for (int i = 1; i < argc; ++i)
            command += std::string(" ") + Quote(argv[i]);
        const int rc = Shell(command);
        Tool(o, "stop");
        fs::remove_all(o.dir);
        return rc == 0 ? 0 : 1;
    }

    wxInitializer wx;
    wxLog::EnableLogging(false);

    const Json status = Json::parse(Tool(o, "status"));
    std::vector<Camera> solo, multi;
    for (const auto& s : status["cameras"]) {
        Camera c;
        c.name = s["name"].get<std::string>();
        c.camera_id = s["camera_id"].get<std::string>();
        c.user_id = s["user_id"].get<std::string>();
        c.volume = s["volume"].get<std::string>();
        if (c.name == "solo") {
            c.dock = 1;
            c.port = 1;
            solo.push_back(c);
        } else {
            c.dock = 2;
            c.port = static_cast<std::uint8_t>(std::stoi(c.name.substr(1)));
            multi.push_back(c);
        }
    }
    const long long total = o.total_mb * 1000 * 1000;
    std::printf("generating %lld MB in %d files for one camera and the same split over %d cameras...\n",
                o.total_mb, o.files, o.cameras);
    WriteRecordings(solo[0].volume / "DCIM", total, o.files);
    for (const auto& c : multi)
        WriteRecordings(c.volume / "DCIM", total / o.cameras, std::max(1, o.files / o.cameras));
    std::fflush(stdout);

    Print("one camera, " + std::to_string(o.files) + " files", Measure(o, solo, "solo"));
    Print(std::to_string(o.cameras) + " cameras at once against one cp -r of their trees", Measure(o, multi, "multi"));
    return 0;
}
