// Collection throughput against the shell on the same machine, in the same
// run.
//
// The program starts the device simulator with cameras in mass-storage mode
// and writes generated recording trees onto their volumes. For one camera,
// and for N cameras at once (against N shell jobs running in parallel), it
// times these steps:
//
//   plain collection        the collection's copy without the read-back:
//                           hash, write, flush per file, rename, manifest
//                           (one thread per camera, no camera commands)
//   cp -r, then sync        the same trees with cp -r, then one sync
//   cp + sync per file      cp of each file followed by sync of that file
//   verified collection     the application's collection (volume scanner
//                           and collection threads): hash, write, flush,
//                           read back from the disk, compare, rename, list
//   pipeline, one sync      the shell steps that give the same guarantee:
//                           cp -r; sync; sha256sum of the camera's files;
//                           drop the copy's cached pages; sha256sum -c on
//                           the copy
//   pipeline, sync per file the same with cp + sync per file
//
// Every round runs each step once, the order alternating from round to
// round. Running as root, the page cache is dropped before each timed step,
// so every step reads the camera's files from the disk; then the machine is
// left alone for a few seconds (--settle), so that every step finds the
// memory in the same state whatever ran before it: a virtual machine's host
// may take back the memory its guest has freed a moment after the freeing,
// and then a step that follows one that filled the cache gets its pages
// quicker than one that follows a step that did not. Last, N cameras
// limited to camera speed by the simulator's read cap are collected, and
// the whole run (camera commands, reboots one at a time) is shown beside
// the copy phase.
//
// Usage: collection_bench [--total-mb 2048] [--files 200] [--cameras 8]
//                         [--rounds 2] [--camera-total-mb 256]
//                         [--camera-mbps 30] [--settle 5]
//                         [--dir /var/tmp/tesrin-collection-bench]
// (see bench/README.md)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

#include "camera/Services.h"
#include "camera/Timing.h"
#include "collection/MyFileSaveThread.h"
#include "collection/MyVolumeThread.h"
#include "collection/VerifiedCollection.h"
#include "supervision/PortDesk.h"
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
    int rounds = 2;
    long long camera_total_mb = 256;
    long long camera_mbps = 30;
    int settle_s = 5;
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

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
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

const bool kRoot = ::geteuid() == 0;

// Writes dirty pages out and, as root, empties the page cache, so that the
// next step reads from the disk; then waits `settle` for the memory freed
// to settle.
void DropCaches(std::chrono::seconds settle)
{
    Shell(kRoot ? "sync && echo 3 > /proc/sys/vm/drop_caches" : "sync");
    std::this_thread::sleep_for(settle);
}

Json CameraJson(const std::string& name, const std::string& camera_id, const std::string& dock, int port)
{
    return Json{{"name", name},
                {"serial", "BENCH" + name},
                {"at", {{"dock", dock}, {"port", port}}},
                {"mode", "msc"},
                {"camera_id", camera_id},
                {"user_id", "U00000"},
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
        if (e->GetId() == ID_PORT_STATE && e->GetExtraLong() >= StateNumber(PortState::Stopped) &&
            e->GetExtraLong() <= StateNumber(PortState::ToSimple)) {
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
            if (end_state_[port] != StateNumber(PortState::ToSimple))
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
};

// Where the simulator keeps each camera's volume now (it moves when the
// camera changes mode).
std::vector<fs::path> Volumes(const Options& o, const std::vector<Camera>& cameras)
{
    const Json status = Json::parse(Tool(o, "status"));
    std::vector<fs::path> volumes;
    for (const auto& c : cameras)
        for (const auto& s : status["cameras"])
            if (s["name"] == c.name)
                volumes.push_back(s["volume"].get<std::string>());
    return volumes;
}

// Waits until every camera is in `mode` (with a drive letter in "msc", none
// in "simple"): its volume stays where it is from then on.
void WaitForMode(const Options& o, const std::vector<Camera>& cameras, const std::string& mode)
{
    for (int tries = 0; tries < 300; ++tries) {
        const Json status = Json::parse(Tool(o, "status"));
        bool all = true;
        for (const auto& c : cameras)
            for (const auto& s : status["cameras"])
                if (s["name"] == c.name) {
                    const bool lettered = s.contains("letter") && s["letter"].is_string() &&
                                          !s["letter"].get<std::string>().empty();
                    all = all && s["mode"] == mode && lettered == (mode == "msc");
                }
        if (all)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::cerr << "collection_bench: cameras did not come to " << mode << " mode\n";
}

// Docks the cameras again in mass-storage mode (a collection sends them
// back to simple mode).
void BackInMassStorageMode(const Options& o, const std::vector<Camera>& cameras)
{
    for (const auto& c : cameras)
        Tool(o, "plug " + c.name + " mode=msc");
    WaitForMode(o, cameras, "msc");
}

struct Timed {
    double copy_s = 0;
    double whole_s = 0;  // the application's collection: with the camera commands
};

// The application's collection of the cameras into `save`.
Timed CollectWithThreads(const std::vector<Camera>& cameras, const fs::path& save, std::chrono::seconds settle)
{
    SaveFolder = wxString::FromUTF8(save.string());
    Stopwatch watch;
    auto sink = std::make_shared<EventSink>(&watch);
    SharedPorts ports(sink, SystemServices());
    std::vector<PortRecord*> records;
    {
        std::lock_guard lock(ports.PortTableLock);
        for (const auto& c : cameras) {
            fs::create_directories(save / c.camera_id / c.user_id);
            // Where the simulator puts the port (the scanner hands a disk to
            // the record at its USB place): station n on port n of bus 1,
            // ports 1 to 4 behind its hub on port 1, 5 to 8 behind port 2.
            UsbLocation place;
            place.bus = 1;
            place.path_len = 3;
            place.path[0] = c.dock;
            place.path[1] = static_cast<std::uint8_t>(c.port <= 4 ? 1 : 2);
            place.path[2] = static_cast<std::uint8_t>((c.port - 1) % 4 + 1);
            PortDevice device;
            device.mode = CameraMode::Msc;
            auto record = std::make_unique<PortRecord>(PortAddress{c.dock, c.port}, PortPlace{nullptr, place},
                                                       std::move(device), PortState::Msc);
            record->identity = CameraIds{c.camera_id, c.user_id};
            record->collection = std::make_shared<MyFileSaveThread>(record->serial, ports);
            records.push_back(record.get());
            ports.table.Append(std::move(record));
        }
    }
    DropCaches(settle);
    Timed t;
    const auto start = Clock::now();
    MyVolumeThread scanner(ports, SaveMethod::Copy, SameNamePolicy::Overwrite);
    scanner.Run();
    // The USB thread's part: what the scanner and the runs say is committed
    // (runs started, the turn to send a camera back granted) until every run
    // has ended.
    PortDesk desk(ports);
    const auto all_ended = [&] {
        std::lock_guard lock(ports.PortTableLock);
        return std::all_of(records.begin(), records.end(), [](const PortRecord* record) {
            return record->State() != PortState::Msc && (!record->collection || record->collection->Ended());
        });
    };
    while (!all_ended()) {
        ports.inbox.WaitFor(std::chrono::milliseconds(10));
        desk.TakeNews();
    }
    for (PortRecord* record : records)
        record->FinishCollection();
    t.whole_s = Seconds(start);
    ports.stop.Raise();
    scanner.Wait();
    t.copy_s = watch.CopySeconds(cameras.size());
    std::vector<std::unique_ptr<PortRecord>> gone;
    {
        std::lock_guard lock(ports.PortTableLock);
        gone = ports.table.TakeAll();
    }
    gone.clear();
    sink->Detach();
    return t;
}

// The collection's copy without the read-back, one thread per camera.
double PlainCollection(const std::vector<fs::path>& volumes, const fs::path& save, std::chrono::seconds settle)
{
    DropCaches(settle);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < volumes.size(); ++i)
        threads.emplace_back([&, i] {
            const fs::path root = volumes[i] / "DCIM" / "";
            const fs::path destination = save / std::to_string(i);
            fs::create_directories(destination);
            copyDirectoryStructureAndAttributes(root, destination);
            std::vector<fs::path> files;
            ListRecordings(root, files);
            VerifiedCollection collection("", root, destination, false, SameNamePolicy::Skip, {.read_back = false});
            collection.Run(files, [] {}, [] { return false; });
        });
    for (auto& t : threads)
        t.join();
    return Seconds(start);
}

// Runs one shell job per camera at once; 0 when one of them failed.
double ParallelShell(std::chrono::seconds settle, const std::vector<std::string>& jobs, const std::string& after = "")
{
    std::string command = "pids=''; ";
    for (const auto& job : jobs)
        command += "( " + job + " ) & pids=\"$pids $!\"; ";
    command += "rc=0; for p in $pids; do wait $p || rc=1; done; [ $rc = 0 ]";
    if (!after.empty())
        command += " && " + after;
    DropCaches(settle);
    const auto start = Clock::now();
    const int rc = Shell(command);
    const double s = Seconds(start);
    return rc == 0 ? s : 0;
}

// Shell text: copies the tree `from` to `to` file by file, each followed by
// a sync of that file.
std::string CopyWithSyncPerFile(const fs::path& from, const fs::path& to)
{
    return "cd " + Quote(from) + " && find . -type d | while IFS= read -r d; do mkdir -p " + Quote(to) +
           "/\"$d\"; done && find . -type f | while IFS= read -r f; do cp \"$f\" " + Quote(to) + "/\"$f\" && sync " +
           Quote(to) + "/\"$f\" || exit 1; done";
}

// Shell text: the checks that follow the copy in the pipeline.
std::string HashDropCheck(const fs::path& from, const fs::path& to, const fs::path& list)
{
    return "(cd " + Quote(from) + " && find . -type f -exec sha256sum {} +) > " + Quote(list) + " && find " +
           Quote(to) + " -type f -exec dd iflag=nocache count=0 status=none if={} \\; && cd " + Quote(to) +
           " && sha256sum -c --quiet --strict " + Quote(list);
}

struct Step {
    std::string name;
    std::function<Timed()> run;
};

struct Row {
    std::vector<double> seconds;
    std::vector<double> whole;
};

double Mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        if (x <= 0)
            return 0;
        else
            sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

void Scenario(const Options& o, const std::string& title, const std::vector<Camera>& cameras)
{
    const fs::path out = o.dir / "out";
    const std::chrono::seconds settle(o.settle_s);
    auto sources = [&] {
        std::vector<fs::path> dcims;
        for (const auto& v : Volumes(o, cameras))
            dcims.push_back(v / "DCIM");
        return dcims;
    };
    long long bytes = 0;
    for (const auto& d : sources())
        bytes += TreeBytes(d);

    // One shell job per camera, all at once; `job` gives the command for a
    // camera's DCIM, its copy and a file for its hash list.
    using Job = std::function<std::string(const fs::path& from, const fs::path& to, const fs::path& list)>;
    auto shell = [&](const Job& job, const std::string& after = "") {
        const auto dcims = sources();
        std::vector<std::string> jobs;
        for (std::size_t i = 0; i < dcims.size(); ++i)
            jobs.push_back(job(dcims[i], out / std::to_string(i), o.dir / ("list-" + std::to_string(i))));
        return Timed{ParallelShell(settle, jobs, after), 0};
    };
    const std::vector<Step> steps = {
        {"plain collection (sync per file)",
         [&] {
             return Timed{PlainCollection(Volumes(o, cameras), out, settle), 0};
         }},
        {"cp -r, then sync",
         [&] {
             return shell([](const fs::path& from, const fs::path& to, const fs::path&) {
                 return "cp -r " + Quote(from) + " " + Quote(to);
             }, "sync");
         }},
        {"cp + sync per file",
         [&] {
             return shell([](const fs::path& from, const fs::path& to, const fs::path&) {
                 return CopyWithSyncPerFile(from, to);
             });
         }},
        {"verified collection (copy phase)",
         [&] {
             BackInMassStorageMode(o, cameras);
             const Timed t = CollectWithThreads(cameras, out, settle);
             WaitForMode(o, cameras, "simple");
             return t;
         }},
        {"pipeline, one sync",
         [&] {
             return shell([](const fs::path& from, const fs::path& to, const fs::path& list) {
                 return "cp -r " + Quote(from) + " " + Quote(to) + " && sync && " + HashDropCheck(from, to, list);
             });
         }},
        {"pipeline, sync per file",
         [&] {
             return shell([](const fs::path& from, const fs::path& to, const fs::path& list) {
                 return CopyWithSyncPerFile(from, to) + " && " + HashDropCheck(from, to, list);
             });
         }},
    };

    std::map<std::string, Row> rows;
    for (int round = 0; round < o.rounds; ++round) {
        std::vector<Step> order = steps;
        if (round % 2 == 1)
            std::reverse(order.begin(), order.end());
        for (const Step& step : order) {
            fs::remove_all(out);
            fs::create_directories(out);
            const Timed t = step.run();
            rows[step.name].seconds.push_back(t.copy_s);
            rows[step.name].whole.push_back(t.whole_s);
            std::printf("  . %-36s %8.2f s\n", step.name.c_str(), t.copy_s);
            std::fflush(stdout);
        }
    }
    fs::remove_all(out);

    const double mb = static_cast<double>(bytes) / 1e6;
    auto rate = [&](const std::string& name) {
        const double s = Mean(rows[name].seconds);
        return s > 0 ? mb / s : 0.0;
    };
    std::printf("%s: %.0f MB, %d rounds (order alternated)\n", title.c_str(), mb, o.rounds);
    std::printf("  %-36s %s  %8s  %8s\n", "", "seconds per round", "mean s", "MB/s");
    auto print = [&](const std::string& label, const std::vector<double>& seconds) {
        std::string each;
        for (double s : seconds) {
            char buf[32];
            std::snprintf(buf, sizeof(buf), " %7.2f", s);
            each += buf;
        }
        const double mean = Mean(seconds);
        std::printf("  %-36s%s  %8.2f  %8.1f\n", label.c_str(), each.c_str(), mean, mean > 0 ? mb / mean : 0.0);
    };
    for (const Step& step : steps) {
        print(step.name, rows[step.name].seconds);
        if (step.name.starts_with("verified"))
            print("verified collection (whole run)", rows[step.name].whole);
    }
    auto ratio = [&](const std::string& a, const std::string& b, const char* target) {
        const double ra = rate(a), rb = rate(b);
        std::printf("  %-66s %6.2f%s\n", (a + " / " + b).c_str(), ra > 0 && rb > 0 ? ra / rb : 0.0, target);
    };
    std::printf("  throughput ratios:\n");
    ratio("plain collection (sync per file)", "cp -r, then sync", "  (target >= 0.9)");
    ratio("plain collection (sync per file)", "cp + sync per file", "");
    ratio("verified collection (copy phase)", "pipeline, one sync", "  (target >= 1.3)");
    ratio("verified collection (copy phase)", "pipeline, sync per file", "");
    std::fflush(stdout);
}

void CameraSpeed(const Options& o, const std::vector<Camera>& cameras)
{
    long long bytes = 0;
    for (const auto& v : Volumes(o, cameras))
        bytes += TreeBytes(v / "DCIM");
    const fs::path out = o.dir / "out";
    fs::remove_all(out);
    BackInMassStorageMode(o, cameras);
    const Timed t = CollectWithThreads(cameras, out, std::chrono::seconds(o.settle_s));
    WaitForMode(o, cameras, "simple");
    fs::remove_all(out);
    const double mb = static_cast<double>(bytes) / 1e6;
    const double bus_s = mb / static_cast<double>(cameras.size()) / static_cast<double>(o.camera_mbps);
    std::printf("%zu cameras at camera speed (read cap %lld MB/s each): %.0f MB, %.1f s of bus time per camera\n",
                cameras.size(), o.camera_mbps, mb, bus_s);
    std::printf("  verified collection (copy phase)   %8.2f s  %8.1f MB/s\n", t.copy_s, t.copy_s > 0 ? mb / t.copy_s : 0);
    std::printf("  verified collection (whole run)    %8.2f s  %8.1f MB/s\n", t.whole_s, mb / t.whole_s);
    std::printf("  (the whole run adds each camera's commands and the reboots, one camera at a time)\n");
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
        else if (a == "--rounds")
            o.rounds = std::stoi(next());
        else if (a == "--camera-total-mb")
            o.camera_total_mb = std::stoll(next());
        else if (a == "--camera-mbps")
            o.camera_mbps = std::stoll(next());
        else if (a == "--settle")
            o.settle_s = std::stoi(next());
        else if (a == "--dir")
            o.dir = next();
        else if (a == "--inner")
            inner = true;
        else {
            std::cerr << "usage: collection_bench [--total-mb MB] [--files N] [--cameras N] [--rounds N]\n"
                         "                        [--camera-total-mb MB] [--camera-mbps MB] [--settle S] [--dir DIR]\n";
            return 2;
        }
    }
    if (o.cameras < 1 || o.cameras > 8 || o.files < 1 || o.total_mb < 1 || o.rounds < 1 || o.camera_mbps < 1 ||
        o.camera_total_mb < 1 || o.settle_s < 0) {
        std::cerr << "collection_bench: 1..8 cameras, at least one file, round, MB and MB/s\n";
        return 2;
    }

    if (!inner) {
        // Start the simulator with the cameras, then run the measurement as a
        // program of the simulator (so the device services reach it).
        fs::remove_all(o.dir);
        fs::create_directories(o.dir);
        Json cameras = Json::array({CameraJson("solo", "10000", "dock1", 1)});
        for (int i = 1; i <= o.cameras; ++i) {
            cameras.push_back(CameraJson("m" + std::to_string(i), "2000" + std::to_string(i), "dock2", i));
            Json slow = CameraJson("s" + std::to_string(i), "3000" + std::to_string(i), "dock3", i);
            slow["faults"] = {{"read_rate", o.camera_mbps * 1000 * 1000}};
            cameras.push_back(slow);
        }
        const Json world = {
            {"hubs", Json::array({{{"name", "dock1"}, {"kind", "station"}, {"bus", 1}, {"path", {1}}},
                                  {{"name", "dock2"}, {"kind", "station"}, {"bus", 1}, {"path", {2}}},
                                  {{"name", "dock3"}, {"kind", "station"}, {"bus", 1}, {"path", {3}}}})},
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
        std::error_code ec;
        for (int tries = 0; tries < 10 && (fs::remove_all(o.dir, ec), ec); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the daemon may still be leaving
        return rc == 0 ? 0 : 1;
    }

    wxInitializer wx;
    wxLog::EnableLogging(false);

    const Json status = Json::parse(Tool(o, "status"));
    std::vector<Camera> solo, multi, slow;
    std::map<std::string, fs::path> volume;
    for (const auto& s : status["cameras"]) {
        Camera c;
        c.name = s["name"].get<std::string>();
        c.camera_id = s["camera_id"].get<std::string>();
        c.user_id = s["user_id"].get<std::string>();
        volume[c.name] = s["volume"].get<std::string>();
        c.dock = c.name == "solo" ? 1 : c.name[0] == 'm' ? 2 : 3;
        c.port = c.name == "solo" ? 1 : static_cast<std::uint8_t>(std::stoi(c.name.substr(1)));
        (c.dock == 1 ? solo : c.dock == 2 ? multi : slow).push_back(c);
    }
    const long long total = o.total_mb * 1000 * 1000;
    std::printf("generating %lld MB in %d files for one camera and the same split over %d cameras; %lld MB over %d "
                "cameras at camera speed...\n",
                o.total_mb, o.files, o.cameras, o.camera_total_mb, o.cameras);
    WriteRecordings(volume["solo"] / "DCIM", total, o.files);
    for (const auto& c : multi)
        WriteRecordings(volume[c.name] / "DCIM", total / o.cameras, std::max(1, o.files / o.cameras));
    for (const auto& c : slow)
        WriteRecordings(volume[c.name] / "DCIM", o.camera_total_mb * 1000 * 1000 / o.cameras, 8);
    std::printf(kRoot ? "page cache: dropped before each timed step (running as root)\n"
                      : "page cache: NOT dropped (not root): sources may be read from memory; only sync before "
                        "each timed step\n");
    std::printf("settle: %d s after that, before each timed step\n", o.settle_s);
    std::fflush(stdout);

    Scenario(o, "one camera, " + std::to_string(o.files) + " files", solo);
    Scenario(o, std::to_string(o.cameras) + " cameras at once against " + std::to_string(o.cameras) +
                    " parallel shell jobs",
             multi);
    CameraSpeed(o, slow);
    return 0;
}
