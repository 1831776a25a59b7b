// A busy site for a few minutes: four docking stations, 32 cameras, the
// engine wired as the application wires it (the USB thread, the volume
// scanner, the collections), and a churn of every kind of move an operator
// makes: re-plugs, moves to free ports of the same and of other stations,
// swaps, re-seats, moves while a camera switches to mass-storage mode
// (arriving in either mode), pulls during the collection with the camera
// docked again 10 to 50 s later (scaled down), recordings added while a
// camera is out, cameras docked in mass-storage mode. First in copy mode,
// then in move mode on the same world; each phase ends with every camera
// docked and left alone until nothing changes any more, and then the rules
// of a quiet site are checked (Invariants.h).
//
// TESRIN_SOAK_SEED=N repeats the churn's choices (the moments follow the
// engine); TESRIN_SOAK_SECONDS=S churns S seconds per phase (default 60);
// TESRIN_SOAK_DUMP=DIR writes each phase's log, port events, moves, the
// simulator's world and a copy of the save folder there.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Churn.h"
#include "Invariants.h"
#include "SimHarness.h"
#include "SoakRecorders.h"
#include "SoakSite.h"
#include "camera/CameraSettings.h"
#include "camera/Services.h"
#include "camera/Timing.h"
#include "collection/MyFileSaveThread.h"
#include "collection/MyVolumeThread.h"
#include "supervision/Engine.h"
#include "supervision/SaveFolder.h"
#include "supervision/ThreadEvents.h"

namespace soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The site's times at a tenth: a camera pulled during its collection comes
// back after 1 to 5 s instead of 10 to 50 s, and the program waits 6 s
// instead of 60 s for a camera to come back from a change of mode.
constexpr double kScale = 0.1;
// Reads from each camera: a collection takes one to two seconds.
constexpr int kReadBps = 150000;
constexpr int kDefaultChurnSeconds = 60;
// The phase is quiet once nothing has changed for longer than the longest
// wait of the program's road (a camera coming back, a volume appearing).
constexpr long long kQuietMs = 8000;
constexpr long long kQuietBoundMs = 150000;

long long EnvNumber(const char* name, long long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoll(text, nullptr, 10) : fallback;
}

// Threads of this process.
int ThreadCount()
{
    int count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++count;
    return count;
}

std::string ThreadNames()
{
    std::string names;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::ifstream in(it->path() / "comm");
        std::string name;
        std::getline(in, name);
        names += " " + name;
    }
    return names;
}

// A save folder on a file system of its own where there is one (as a real
// camera's volume is not on the save folder's disk), else below the
// temporary folder.
class SaveRoot {
public:
    SaveRoot()
    {
        std::random_device rd;
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        do
            path_ = base / ("tesrin-soak-" + std::to_string(rd()));
        while (!fs::create_directory(path_, ec) && !ec);
        if (ec) {
            path_ = fs::temp_directory_path() / ("tesrin-soak-" + std::to_string(rd()));
            fs::create_directories(path_);
        }
    }
    ~SaveRoot()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class ChurnSoak : public ::testing::Test {
protected:
    // The daemon first: the device services are chosen at their first use.
    ChurnSoak() { simtest::Daemon::Get(); }

    void SetUp() override
    {
        const auto scaled = [](std::chrono::milliseconds ms) {
            return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(ms.count()) * kScale));
        };
        timing_.first_contact_sleep = scaled(timing_.first_contact_sleep);
        timing_.command_pause = scaled(timing_.command_pause);
        timing_.msc_closing_wait = scaled(timing_.msc_closing_wait);
        timing_.request_wait = scaled(timing_.request_wait);
        timing_.msc_return_limit = scaled(timing_.msc_return_limit);
        timing_.simple_return_limit = scaled(timing_.simple_return_limit);
        timing_.volume_scan_period = scaled(timing_.volume_scan_period);
        timing_.volume_check_limit = scaled(timing_.volume_check_limit);
        // Not scaled: how soon a volume is found depends on how long a scan
        // of 32 cameras' disks and letters takes, which the protocol's
        // timings do not shorten (a sanitizer build takes seconds for it).
        // A camera held for it would be a false alarm here.
        timing_.volume_wait_limit = TimingTable{}.volume_wait_limit;
    }

    // One engine run on the world as it is: churn, quiet, checks.
    void Phase(const std::string& name, SaveMethod method, long long churn_ms);

    // Waits until no port has changed its state (or made progress) for the
    // quiet time and no camera is between two modes.
    bool WaitUntilQuiet(TimedWindow& window);

    void SetReadRate(int bps);
    void Dump(const std::string& name, const PhaseFacts& facts);
    void Report(const std::vector<Finding>& findings);

    unsigned seed_ = 0;
    std::mt19937 rng_;
    std::unique_ptr<Site> site_;
    SaveRoot save_;
    std::unique_ptr<TimedLog> log_;
    MoveCounts total_{};
    std::set<std::string> reported_;

    // The protocol's timings, scaled.
    TimingTable timing_;
};

bool ChurnSoak::WaitUntilQuiet(TimedWindow& window)
{
    std::map<Place, long> state;
    long long changed = NowMs();
    std::size_t cursor = 0;
    const long long end = NowMs() + kQuietBoundMs;
    while (NowMs() < end) {
        wxLog::FlushActive();
        for (const PortEvent& e : window.Since(cursor)) {
            if (e.id == ID_SAVE_PROGRESS) {
                changed = std::max(changed, e.at);
                continue;
            }
            const auto [it, fresh] = state.try_emplace({e.dock, e.port}, e.state);
            if (fresh || it->second != e.state) {
                it->second = e.state;
                changed = std::max(changed, e.at);
            }
        }
        if (NowMs() - changed >= kQuietMs) {
            bool between_modes = false;
            const Json world = simtest::Daemon::Get().Status();
            for (const Json& c : world["cameras"])
                between_modes |= c.contains("leaving_in_ms") || c["mode"].get<std::string>().rfind("switching", 0) == 0;
            if (!between_modes)
                return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void ChurnSoak::SetReadRate(int bps)
{
    for (const SoakCamera& c : site_->cameras) {
        const std::string answer =
            bps ? simtest::Daemon::Get().Request("fault", {{"cam", c.name}, {"name", "read_rate"}, {"bps", std::to_string(bps)}})
                : simtest::Daemon::Get().Request("clear", {{"cam", c.name}, {"name", "read_rate"}});
        ASSERT_EQ(answer, "ok") << c.name;
    }
}

void ChurnSoak::Dump(const std::string& name, const PhaseFacts& facts)
{
    const char* dir = std::getenv("TESRIN_SOAK_DUMP");
    if (!dir || !*dir)
        return;
    const fs::path base = fs::path(dir) / name;
    fs::create_directories(base.parent_path());
    std::ofstream log(base.string() + "-log.txt");
    for (const LogLine& line : facts.log)
        log << Seconds(line.at) << "  " << line.text << "\n";
    std::ofstream events(base.string() + "-events.txt");
    for (const PortEvent& e : facts.events) {
        std::string text = e.text;
        std::replace(text.begin(), text.end(), '\n', '/');
        events << Seconds(e.at) << "  " << e.dock << ":" << e.port << "  "
               << (e.id == ID_PORT_STATE ? std::to_string(e.state) : "progress") << "  " << text << "\n";
    }
    std::ofstream moves(base.string() + "-moves.txt");
    for (const SoakCamera& c : site_->cameras)
        for (const std::string& line : c.journal)
            moves << c.name << "  " << line << "\n";
    std::ofstream(base.string() + "-world.json") << facts.status.dump(1);
    std::error_code ec;
    fs::remove_all(base.string() + "-save", ec);
    fs::copy(facts.save, base.string() + "-save", fs::copy_options::recursive, ec);
}

void ChurnSoak::Report(const std::vector<Finding>& findings)
{
    int again = 0;
    for (const Finding& f : findings) {
        // What the save folder held after the last phase already is not
        // reported twice.
        const bool saved = f.invariant == "recording" || f.invariant == "manifest";
        if (saved && !reported_.insert(f.text).second) {
            ++again;
            continue;
        }
        ADD_FAILURE() << "[" << f.invariant << "] " << f.text << "\n" << f.details << "(TESRIN_SOAK_SEED=" << seed_
                      << " repeats the churn's choices)";
    }
    if (again)
        std::printf("soak: %d findings as after the last phase\n", again);
}

void ChurnSoak::Phase(const std::string& name, SaveMethod method, long long churn_ms)
{
    std::printf("soak: %s phase from %s s\n", name.c_str(), Seconds(NowMs()).c_str());
    // Before the program starts, the operator docks again every camera that
    // is not in simple mode (one held by the last run, say), so that each
    // phase starts from the same site whatever the last one left; then one
    // camera is left in mass-storage mode (its collection cut short by
    // closing the program).
    for (int i = 0; i < kCameras; ++i) {
        if (site_->ModeOf(i) != "simple") {
            ASSERT_TRUE(site_->Plug(i, site_->cameras[static_cast<std::size_t>(i)].at, "simple",
                                    "docked again in simple mode before the program starts"));
        }
    }
    const int left_in_msc = std::uniform_int_distribution<int>(0, kCameras - 1)(rng_);
    ASSERT_TRUE(site_->Plug(left_in_msc, site_->cameras[static_cast<std::size_t>(left_in_msc)].at, "msc",
                            "left in mass-storage mode while the program was not running"));
    site_->MarkMscAtStart();

    // ThreadSanitizer's runtime starts a thread of its own when the process
    // makes its first one, and keeps it: the count is taken after that.
    std::thread([] {}).join();
    const int threads_before = ThreadCount();
    TimedWindow window;
    auto sink = std::make_shared<EventSink>(&window);
    PhaseFacts facts;
    facts.name = name;
    facts.move_files = method == SaveMethod::Move;
    facts.save = save_.path();
    facts.started = NowMs();
    auto engine = std::make_unique<Engine>(sink, [](std::uint64_t serial, CollectionPorts& ports) {
        return std::make_shared<MyFileSaveThread>(serial, ports);
    }, Services{SystemWallClock(), timing_, platform::Devices()});
    ASSERT_EQ(engine->StartUsb(ParseBulkSettings("4,2,6,1,1,1,1,0,0,0,1")), kStations);
    ASSERT_TRUE(engine->StartScanner(std::make_unique<MyVolumeThread>(engine->Ports(), method, SameNamePolicy::Skip)));

    Churn churn(*site_, window, rng_, kScale);
    churn.Run(NowMs() + churn_ms, [] { wxLog::FlushActive(); });
    ASSERT_TRUE(churn.DockEveryone());
    std::printf("soak: %s phase churned until %s s; counts:\n", name.c_str(), Seconds(NowMs()).c_str());
    for (int k = 0; k < kMoveKinds; ++k) {
        std::printf("  %4d  %s\n", churn.Counts()[static_cast<std::size_t>(k)], MoveName(static_cast<Move>(k)));
        total_[static_cast<std::size_t>(k)] += churn.Counts()[static_cast<std::size_t>(k)];
    }
    const bool quiet = WaitUntilQuiet(window);
    std::printf("soak: %s phase %s at %s s\n", name.c_str(), quiet ? "quiet" : "NOT quiet", Seconds(NowMs()).c_str());
    EXPECT_TRUE(quiet) << "the ports still changed " << kQuietBoundMs / 1000 << " s after every camera was docked";

    facts.events = window.All();
    facts.log = log_->Lines();
    facts.status = simtest::Daemon::Get().Status();
    Judge judge(*site_, facts);
    std::vector<std::string> notes;
    const std::vector<Finding> ports = judge.Ports(&notes);
    const std::vector<Finding> letters = judge.Letters();
    std::map<long, int> histogram;
    for (const auto& [camera, state] : judge.LastStates())
        ++histogram[state];
    std::printf("soak: %s phase, the ports at the end:", name.c_str());
    for (const auto& [state, count] : histogram)
        std::printf(" %d x %s;", count, StateText(state).c_str());
    std::printf("\n");
    for (const std::string& note : notes)
        std::printf("soak: accepted: %s\n", note.c_str());

    // The engine ends cleanly and leaves no thread behind.
    engine->BeginShutdown();
    const bool down = engine->WaitForShutdown(60s);
    EXPECT_TRUE(down) << "the engine did not shut down within 60 s";
    if (!down)
        engine->Shutdown();
    engine.reset();
    sink->Detach();
    const bool joined = simtest::WaitFor([&] { return ThreadCount() <= threads_before; }, 5000);
    EXPECT_TRUE(joined) << "threads left running:" << ThreadNames() << " (" << ThreadCount() << ", " << threads_before
                        << " before the engine)";
    facts.log = log_->Lines();

    // Every volume readable at full speed for the checks.
    SetReadRate(0);
    const Json volumes = simtest::Daemon::Get().Status();
    const std::vector<Finding> recordings = judge.Recordings(volumes);
    const std::vector<Finding> manifests = judge.Manifests();
    std::printf("soak: %s phase: %zu port, %zu letter, %zu recording, %zu manifest findings\n", name.c_str(),
                ports.size(), letters.size(), recordings.size(), manifests.size());
    Dump("soak-" + name, facts);
    Report(ports);
    Report(letters);
    Report(recordings);
    Report(manifests);
    SetReadRate(kReadBps);
}

TEST_F(ChurnSoak, CopyThenMoveUnderChurnLeaveEveryCameraCollectedOrHeldForAReason)
{
    if (!simtest::Daemon::Get().CanThrottle())
        GTEST_SKIP() << "the simulator can slow reads down (and so let cameras be pulled during their "
                        "collection) only with fanotify (root)";
    seed_ = static_cast<unsigned>(EnvNumber("TESRIN_SOAK_SEED", std::random_device{}()));
    const long long churn_ms = EnvNumber("TESRIN_SOAK_SECONDS", kDefaultChurnSeconds) * 1000;
    std::printf("soak: TESRIN_SOAK_SEED=%u, %lld s of churn per phase, save folder %s\n", seed_, churn_ms / 1000,
                save_.path().c_str());
    rng_.seed(seed_);
    site_ = std::make_unique<Site>(rng_);
    Json world = site_->Scenario(kReadBps);
    // The cameras' own times: leaving the bus after a switch, coming back.
    world["timing"] = {{"leave_ms", 150}, {"msc_return_ms", 400}, {"simple_return_ms", 600}, {"answer_ms", 1}};
    simtest::Daemon::Get().Load(world);
    SaveFolder = wxString::FromUTF8(save_.path().string());
    log_ = std::make_unique<TimedLog>();

    Phase("copy", SaveMethod::Copy, churn_ms);
    if (HasFatalFailure())
        return;
    Phase("move", SaveMethod::Move, churn_ms);
    if (HasFatalFailure())
        return;

    std::printf("soak: moves over both phases:\n");
    for (int k = 0; k < kMoveKinds; ++k) {
        const Move move = static_cast<Move>(k);
        std::printf("  %4d  %s\n", total_[static_cast<std::size_t>(k)], MoveName(move));
        if (Required(move)) {
            EXPECT_GT(total_[static_cast<std::size_t>(k)], 0) << "the churn never made this move: " << MoveName(move);
        }
    }
    log_.reset();
}

}  // namespace
}  // namespace soak
