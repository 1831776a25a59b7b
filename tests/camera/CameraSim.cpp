/*
 * Runs a simulator daemon in a temporary folder and talks to it over a socket, so that tests can
 * load a world, inject faults and read back what a camera received. main first re-executes the
 * program with another library path, then forks the daemon and waits for its greeting before any
 * test runs. The helpers share the folder path, the child's pid and one lazily built connection,
 * so StartDaemon has to precede the first request. World and camera state travel as JSON text
 * inside messages.
 */
#include "tests/camera/CameraSim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <wx/init.h>

#include "platform/sim/SimConnection.h"

namespace fs = std::filesystem;
using platform::simwire::Connection;
using platform::simwire::Message;

namespace camtest {

namespace {

fs::path state_dir;
// -1 stands for no child, so StopDaemon then skips the stop request and the wait.
pid_t daemon_pid = -1;

Connection& Daemon()
{
    // Built on the first call, when StartDaemon has already filled state_dir; a namespace-scope
    // object would be built before main, from an empty path.
    static Connection connection((state_dir / "sim.sock").string());
    return connection;
}

std::optional<Message> Call(const Message& request)
{
    return Daemon().Call(request);
}

}  // namespace

void StartDaemon()
{
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tesrin-camera-test-XXXXXX";
    if (!::mkdtemp(pattern))
        std::abort();
    state_dir = pattern;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child is started on it.
    std::ofstream(state_dir / "world.json") << StandardWorld().dump();
    ::setenv("TESRIN_SIM_SOCKET", (state_dir / "sim.sock").c_str(), 1);
    daemon_pid = ::fork();
    if (daemon_pid == 0) {
        // The daemon ends with the test program, and keeps its output to itself.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int log = ::open((state_dir / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(log, 1);
        ::dup2(log, 2);
        // Named strings keep the c_str() pointers valid until execl has taken over.
        const std::string state = state_dir.string(), world = (state_dir / "world.json").string();
        ::execl(TESRIN_SIM_TOOL, TESRIN_SIM_TOOL, "serve", "--state", state.c_str(), "--scenario", world.c_str(),
                static_cast<char*>(nullptr));
        // Reached only when execl fails. _Exit skips the exit handlers and static destructors the
        // child inherited from the test program; the parent notices through its unanswered probes.
        std::_Exit(127);
    }
    // 400 tries with 20 ms between them allow about 8 seconds, plus the time the probes take.
    for (int i = 0; i < 400; ++i) {
        Connection probe((state_dir / "sim.sock").string());
        if (auto r = probe.Call(Message("hello")); r && r->Ok())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "the simulator daemon did not start\n");
    std::abort();
}

void StopDaemon()
{
    if (daemon_pid > 0) {
        Call(Message("stop"));
        int status = 0;
        ::waitpid(daemon_pid, &status, 0);
        daemon_pid = -1;
    }
    // With an error code remove_all does not throw, so a folder that can't be removed does not end
    // the run.
    std::error_code ec;
    fs::remove_all(state_dir, ec);
}

class DaemonEnvironment : public ::testing::Environment {
public:
    void TearDown() override { StopDaemon(); }
};

void LoadWorld(Json scenario)
{
    // Overwrites any timing in the scenario, on this function's own copy. The 150 ms returns stay
    // well inside the two seconds of WaitForMode.
    scenario["timing"] = {{"leave_ms", 30}, {"msc_return_ms", 150}, {"simple_return_ms", 150}, {"answer_ms", 1}};
    auto reply = Call(Message("load").Add("scenario", scenario.dump()));
    ASSERT_TRUE(reply && reply->Ok()) << (reply ? reply->Get("error") : "no daemon");
}

Json CameraState(const std::string& name)
{
    auto reply = Call(Message("status"));
    if (!reply || !reply->Ok())
        return Json::object();
    const Json world = Json::parse(reply->Get("json"));
    for (const auto& camera : world["cameras"])
        if (camera["name"] == name)
            return camera;
    // An unknown name gives an empty object, in which WaitForMode finds a null mode that equals no
    // string.
    return Json::object();
}

std::vector<std::string> ReceivedCommands(const std::string& name, const std::string& channel)
{
    std::vector<std::string> commands;
    const Json camera = CameraState(name);
    for (const auto& entry : camera["commands"])
        if (entry["channel"] == channel)
            commands.push_back(entry["command"].get<std::string>());
    return commands;
}

bool WaitForMode(const std::string& name, const std::string& mode)
{
    for (int i = 0; i < 100; ++i) {
        if (CameraState(name)["mode"] == mode)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void SetFault(const std::string& camera, const std::string& fault, const Json& value)
{
    auto reply = Call(Message("fault").Add("cam", camera).Add("name", fault).Add("json", value.dump()));
    ASSERT_TRUE(reply && reply->Ok()) << (reply ? reply->Get("error") : "no daemon");
}

Json StandardWorld()
{
    // Lists are spelled Json::array because a bare braced list of pairs that start with a string
    // becomes an object.
    return Json{
        {"hubs", Json::array({{{"name", "dock1"}, {"kind", "station"}, {"bus", 1}, {"path", {1}}}})},
        {"drives", Json::array({{{"letter", "C"}, {"type", "fixed"}}})},
        {"cameras", Json::array({{{"name", "cam"},
                                  {"at", {{"dock", "dock1"}, {"port", 1}}},
                                  {"camera_id", "10001"},
                                  {"user_id", "U00001"},
                                  {"settings", {3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2}}},
                                 {{"name", "disk"}, {"at", {{"dock", "dock1"}, {"port", 2}}}, {"mode", "msc"}}})}};
}

CameraConnection::CameraConnection()
{
    if (libusb_init(&context_) != 0) {
        ADD_FAILURE() << "libusb_init failed";
        // Keeps the destructor from passing a context that was not set up to libusb_exit.
        context_ = nullptr;
        return;
    }
    handle_ = libusb_open_device_with_vid_pid(context_, 0x4255, 0x0001);
    if (!handle_)
        ADD_FAILURE() << "no simple-mode camera on the simulated bus";
}

CameraConnection::~CameraConnection()
{
    // The handle belongs to the context, so it is closed first.
    if (handle_)
        libusb_close(handle_);
    if (context_)
        libusb_exit(context_);
}

}  // namespace camtest

// Runs the tests against the simulator: the program re-executes itself with
// the libusb stand-in first on the library path, then starts the daemon.
int main(int argc, char** argv)
{
    const std::string standin = TESRIN_SIM_USB_DIR;
    const char* current = std::getenv("LD_LIBRARY_PATH");
    // The loader reads this variable at program start, hence the exec. The second run finds the
    // prefix in place and goes on, which ends the cycle.
    if (!current || std::string(current).rfind(standin, 0) != 0) {
        // An empty old value adds no colon, since an empty entry would mean the current directory.
        const std::string value = standin + (current && *current ? ":" + std::string(current) : std::string());
        ::setenv("LD_LIBRARY_PATH", value.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        // execv returns only on failure.
        std::perror("execv");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing |= std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0;
    if (!listing) {
        camtest::StartDaemon();
        ::testing::AddGlobalTestEnvironment(new camtest::DaemonEnvironment);
    }
    return RUN_ALL_TESTS();
}
