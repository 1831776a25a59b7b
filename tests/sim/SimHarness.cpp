/*
 * Runs one simulator daemon for the whole test binary and reaches it in two ways: by requests over
 * a socket and by USB transfers through libusb. The first Daemon::Get makes a temporary folder,
 * publishes the socket path in the environment and starts the process. Load then replaces the
 * world for each test, while Restart keeps the folder and with it the state. Transfers send a
 * 256-byte block and fetch the answer in a second step. At the end of the run the Teardown
 * environment stops the daemon and removes the folder.
 */
#include "SimHarness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/SimConnection.h"

namespace fs = std::filesystem;
using platform::simwire::Connection;
using platform::simwire::Message;

namespace simtest {

namespace {

std::string SocketOf(const fs::path& dir)
{
    return (dir / "sim.sock").string();
}

std::optional<Message> Call(const fs::path& dir, const Message& m)
{
    // One connection serves the whole process, and dir counts only on the first call. That holds
    // because there is a single Daemon whose folder stays the same, even across Restart.
    static Connection* connection = nullptr;
    if (!connection)
        connection = new Connection(SocketOf(dir));
    return connection->Call(m);
}

class Teardown : public ::testing::Environment {
public:
    void TearDown() override
    {
        // Get would start a daemon just to stop it, so a run that needed none is left alone.
        if (Daemon::Started())
            Daemon::Get().Shutdown();
    }
};

}  // namespace

namespace {
Daemon* g_daemon = nullptr;
}

bool Daemon::Started()
{
    return g_daemon != nullptr;
}

Daemon& Daemon::Get()
{
    if (!g_daemon)
        g_daemon = new Daemon();
    return *g_daemon;
}

Daemon::Daemon()
{
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/tesrin-sim-test-XXXXXX";
    if (!::mkdtemp(tmpl))
        std::abort();
    dir_ = tmpl;
    // Scenario file and environment variable must both be in place before Spawn: the tool is given
    // the file on its first start, and the child inherits the environment.
    std::ofstream(dir_ / "initial.json") << OneCamera().dump();
    ::setenv("TESRIN_SIM_SOCKET", SocketOf(dir_).c_str(), 1);
    Spawn();
}

void Daemon::Spawn()
{
    std::vector<std::string> args = {TESRIN_SIM_TOOL, "serve", "--exit-with-parent", "--state", dir_.string()};
    // Without saved state this is the first start and the initial scenario is passed. After a
    // Restart the saved state is used instead, so the scenario cannot overwrite it.
    if (!fs::exists(dir_ / "state.json")) {
        args.push_back("--scenario");
        args.push_back((dir_ / "initial.json").string());
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only if execv fails. _Exit ends the child without running the exit handlers or
        // flushing the buffers it copied from the test process.
        std::_Exit(127);
    }
    // Early attempts fail until the daemon listens, so each one uses a fresh connection. Without a
    // daemon no simulator test can work, hence the abort.
    const bool up = WaitFor([&] {
        Connection probe(SocketOf(dir_));
        auto r = probe.Call(Message("hello"));
        return r && r->Ok();
    });
    if (!up) {
        std::fprintf(stderr, "simulator daemon did not start\n");
        std::abort();
    }
}

// Stops the process, waits for its end and only then removes the folder, so the daemon cannot
// write into it meanwhile. Setting pid_ to -1 makes a second call skip the stop. Errors while
// removing are ignored.
void Daemon::Shutdown()
{
    if (pid_ > 0) {
        Call(dir_, Message("stop"));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void Daemon::Restart()
{
    Call(dir_, Message("stop"));
    // The old process must be gone before the new one takes over the same socket path and folder.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    Spawn();
}

std::string Daemon::Request(const std::string& op, const std::vector<std::pair<std::string, std::string>>& fields)
{
    Message m(op);
    for (const auto& [k, v] : fields)
        m.Add(k, v);
    auto r = Call(dir_, m);
    if (!r)
        return "no daemon";
    // The error text is returned as it is, so a failed comparison with "ok" prints the reason.
    return r->Ok() ? "ok" : r->Get("error");
}

void Daemon::Load(Json scenario)
{
    // Short delays keep the tests quick. A scenario overrides them key by key: one that sets only
    // leave_ms to 1000 keeps the other three. A refused scenario is recorded as a failure, but the
    // test goes on.
    Json timing = {{"leave_ms", 250}, {"msc_return_ms", 150}, {"simple_return_ms", 150}, {"answer_ms", 1}};
    if (scenario.contains("timing"))
        timing.update(scenario["timing"]);
    scenario["timing"] = timing;
    const std::string r = Request("load", {{"scenario", scenario.dump()}});
    if (r != "ok")
        ADD_FAILURE() << "load: " << r;
}

Json Daemon::Status()
{
    auto r = Call(dir_, Message("status"));
    if (!r || !r->Ok())
        return Json::object();
    return Json::parse(r->Get("json"));
}

Json Daemon::Camera(const std::string& name)
{
    const Json status = Status();
    for (const auto& c : status["cameras"])
        if (c["name"] == name)
            return c;
    // An unknown name gives an empty object; a field looked up in it is null, so the comparison in
    // the test fails there.
    return Json::object();
}

bool Daemon::CanThrottle()
{
    auto r = Call(dir_, Message("hello"));
    return r && r->GetInt("throttle") == 1;
}

std::string Daemon::ToolOutput(const std::string& args, int* code)
{
    const std::string cmd = std::string(TESRIN_SIM_TOOL) + " --state '" + dir_.string() + "' " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    // pclose gives a wait status, not an exit code: a normal exit is unpacked, and an end by
    // signal is reported as -1.
    const int status = ::pclose(p);
    if (code)
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

int Daemon::Tool(const std::string& args)
{
    int code = 0;
    ToolOutput(args, &code);
    return code;
}

// Tests rely on these values: C: is taken, so the camera gets D:, and the three files add up to
// 240000 bytes.
Json OneCamera(const std::string& camera_id, const std::string& user_id)
{
    return Json{
        {"hubs", Json::array({{{"name", "dock1"}, {"kind", "station"}, {"bus", 1}, {"path", {1}}}})},
        {"drives", Json::array({{{"letter", "C"}, {"type", "fixed"}}})},
        {"cameras", Json::array({{{"name", "cam1"},
                                  {"at", {{"dock", "dock1"}, {"port", 1}}},
                                  {"firmware", "0x0102"},
                                  {"camera_id", camera_id},
                                  {"user_id", user_id},
                                  {"settings", {3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2}},
                                  {"idtxt_eol", "crlf"},
                                  {"files", Json::array({{{"path", "DCIM/100MEDIA/A0001.MP4"}, {"size", 120000}},
                                                         {{"path", "DCIM/100MEDIA/A0002.MP4"}, {"size", 80000}},
                                                         {{"path", "DCIM/101MEDIA/B0001.MP4"}, {"size", 40000}}})}}})}};
}

bool WaitFor(const std::function<bool()>& predicate, int bound_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try after the bound catches a condition that came true during the final sleep, and
    // runs the predicate once even with a bound of 0.
    return predicate();
}

Usb::Usb()
{
    Daemon::Get();  // names the daemon's socket in the environment first
    if (libusb_init(&ctx_) != 0)
        ctx_ = nullptr;
}

Usb::~Usb()
{
    if (ctx_)
        libusb_exit(ctx_);
}

std::vector<UsbDevice> Usb::List()
{
    std::vector<UsbDevice> out;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx_, &list);
    for (ssize_t i = 0; i < n; ++i) {
        UsbDevice d;
        libusb_device_descriptor desc{};
        libusb_get_device_descriptor(list[i], &desc);
        d.vid = desc.idVendor;
        d.pid = desc.idProduct;
        d.bcd = desc.bcdDevice;
        d.bus = libusb_get_bus_number(list[i]);
        uint8_t path[8];
        int len = libusb_get_port_numbers(list[i], path, 8);
        // The length is negative on error, and max turns that into an empty path.
        d.path.assign(path, path + std::max(len, 0));
        // Root hubs have no parent, so their parent fields keep the defaults.
        if (libusb_device* parent = libusb_get_parent(list[i])) {
            libusb_device_descriptor pd{};
            libusb_get_device_descriptor(parent, &pd);
            d.parent_vid = pd.idVendor;
            d.parent_pid = pd.idProduct;
            len = libusb_get_port_numbers(parent, path, 8);
            d.parent_path.assign(path, path + std::max(len, 0));
        }
        out.push_back(d);
    }
    if (n >= 0)
        libusb_free_device_list(list, 1);
    return out;
}

// Gives nullptr both when no device matches and when opening fails. An open handle holds its own
// reference to the device, so the list can be freed here. The caller closes the handle.
libusb_device_handle* Usb::Open(int bus, const std::vector<int>& want)
{
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx_, &list);
    libusb_device_handle* h = nullptr;
    for (ssize_t i = 0; i < n && !h; ++i) {
        uint8_t path[8];
        int len = libusb_get_port_numbers(list[i], path, 8);
        if (libusb_get_bus_number(list[i]) == bus && std::vector<int>(path, path + std::max(len, 0)) == want)
            if (libusb_open(list[i], &h) != 0)
                h = nullptr;
    }
    if (n >= 0)
        libusb_free_device_list(list, 1);
    return h;
}

namespace {

// Shared by Transfer and its callback through user_data. The status -1 lies outside libusb's own
// values and means that no result has come in.
struct InFlight {
    Block* block;
    int status = -1;
    bool done = false;
};

void LIBUSB_CALL OnIn(libusb_transfer* t)
{
    auto* f = static_cast<InFlight*>(t->user_data);
    f->status = t->status;
    // The answer follows the 8-byte setup packet in the buffer. After any other status the block
    // is left untouched.
    if (t->status == LIBUSB_TRANSFER_COMPLETED)
        std::memcpy(f->block->data(), t->buffer + LIBUSB_CONTROL_SETUP_SIZE, 256);
    delete[] t->buffer;
    libusb_free_transfer(t);
    // Set last because it ends the loop in Transfer. The callback runs inside libusb_handle_events
    // on the same thread, so no lock is needed.
    f->done = true;
}

}  // namespace

Exchange Transfer(libusb_context* ctx, libusb_device_handle* h, Block block)
{
    Exchange x;
    // Until the answer arrives this holds the block that was sent. The blocks built below leave
    // byte 2 at zero, so a failed exchange does not look accepted to a check for 0x01 there.
    x.answer = block;
    x.out_result = libusb_control_transfer(h, 0x40, 0x55, 0x0200, 0, x.answer.data(), 256, 0);
    if (x.out_result < 0)
        return x;
    libusb_transfer* t = libusb_alloc_transfer(0);
    auto* buffer = new unsigned char[8 + 256]();
    libusb_fill_control_setup(buffer, 0xC0, 0x55, 0x0200, 0, 256);
    InFlight f{&x.answer};
    libusb_fill_control_transfer(t, h, buffer, OnIn, &f, 2000);
    const auto start = std::chrono::steady_clock::now();
    x.in_submit = libusb_submit_transfer(t);
    // The callback does not run for a transfer that was not submitted, so buffer and transfer are
    // freed here. Otherwise OnIn frees them, and t must not be used after the loop.
    if (x.in_submit != 0) {
        delete[] buffer;
        libusb_free_transfer(t);
        return x;
    }
    while (!f.done)
        if (libusb_handle_events(ctx) < 0)
            break;
    x.in_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    x.in_status = f.status;
    return x;
}

Block CommandBlock(int command, const std::vector<std::uint8_t>& payload)
{
    Block b{};
    b[0] = 0xA1;
    // Command 2 gives 0x12 in both bytes and command 19 gives 0x23. Byte 2 stays zero, and the
    // payload has the 252 bytes from byte 4 on.
    b[1] = b[3] = static_cast<std::uint8_t>(command + 0x10);
    std::copy(payload.begin(), payload.end(), b.begin() + 4);
    return b;
}

Block AuthBlock(const std::string& password)
{
    Block b = CommandBlock(2);
    b[15] = 0x01;
    // The password may have at most 11 bytes, or it would run over the 0x01 in byte 15; "pilnox"
    // fills bytes 4 to 9.
    std::memcpy(b.data() + 4, password.data(), password.size());
    return b;
}

Exchange Authenticated(libusb_context* ctx, libusb_device_handle* h, const std::string& password, int command,
                       const std::vector<std::uint8_t>& payload)
{
    Exchange auth = Transfer(ctx, h, AuthBlock(password));
    if (auth.answer[2] != 0x01)
        return auth;
    return Transfer(ctx, h, CommandBlock(command, payload));
}

}  // namespace simtest

// The tests must run against the stand-in: the binary re-executes itself with
// the stand-in's folder first on LD_LIBRARY_PATH.
int main(int argc, char** argv)
{
    const std::string want = TESRIN_SIM_USB_DIR;
    const char* current = std::getenv("LD_LIBRARY_PATH");
    // rfind with position 0 tests for a prefix. After the restart the prefix is there, so the
    // binary does not execute itself again. A new process is needed because the loader reads the
    // variable only at start.
    if (!current || std::string(current).rfind(want, 0) != 0) {
        // The colon is added only before a non-empty value, since an empty entry would make the
        // loader search the current directory.
        std::string value = want + (current && *current ? ":" + std::string(current) : std::string());
        ::setenv("LD_LIBRARY_PATH", value.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new simtest::Teardown);
    return RUN_ALL_TESTS();
}
