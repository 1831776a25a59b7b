/*
 * Runs the simulated world as a background process that clients drive over a Unix socket or a
 * loopback port, one request line and one reply line at a time. Serve loads or creates the world,
 * opens the listeners and starts a thread per client; ServeClient cuts the byte stream into lines
 * and passes each decoded message to Daemon::Handle, which dispatches it by its op. A ticker
 * thread meanwhile moves simulated time on. Both paths take the same mutex around the world and
 * the volume watch, and both write the world back to disk when it has changed. A stop flag ends
 * the loops, after which Serve saves once more.
 */
#include "sim/Daemon.h"

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/sim/SimConnection.h"
#include "sim/Listener.h"
#include "sim/RedirFrontEnd.h"
#include "sim/VolumeWatch.h"
#include "sim/World.h"

namespace sim {

namespace fs = std::filesystem;
using platform::simwire::Message;

namespace {

// Set by the signal handler and by the "stop" request, read by the ticker and the accept loop. The
// handler does nothing beyond this store, because little else is allowed inside a signal handler.
std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop = true;
}

Message Err(const std::string& text)
{
    return Message("err").Add("error", text);
}

// The world's modifying calls report failure as text and success as an empty string; this turns
// either into a reply.
Message Done(const std::string& error)
{
    return error.empty() ? Message("ok") : Err(error);
}

// Guesses the JSON type of a plain field. Base 0 also accepts prefixes, so "0x10" becomes 16 and
// "010" becomes 8. The whole text has to be consumed: "12ab" stops after 2 of 4 characters and
// stays a string. Text that is no number, or is too large for one, makes stoll throw and falls
// through to the true/false test.
Json ValueOf(const std::string& text)
{
    try {
        std::size_t used = 0;
        long long v = std::stoll(text, &used, 0);
        if (used == text.size())
            return v;
    } catch (...) {
    }
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return text;
}

// Joins the world and the volume watch under one mutex. The hooks set in the constructor run
// inside world calls, which Tick, Handle and Serve make with that mutex held, so a hook must not
// lock it again: std::mutex is not recursive. The hooks capture this, so the object has to stay
// where it was built.
class Daemon {
public:
    explicit Daemon(const fs::path& dir) : world_(dir)
    {
        world_.on_mount = [this](const Camera& c, const fs::path& root) {
            watch_.Watch(c.name, root, c.faults.read_rate, c.faults.vanish_after_files, c.faults.vanish_after_ms);
        };
        world_.on_unmount = [this](const Camera& c, const fs::path&) { watch_.Unwatch(c.name); };
    }

    World& world() { return world_; }
    std::mutex& mutex() { return mutex_; }

    // One step of simulated time, called by the ticker thread. Cameras that the watch reports as
    // vanished are unplugged before the save decision, so that the same step can already store the
    // result.
    void Tick()
    {
        std::lock_guard lock(mutex_);
        world_.Advance(NowMs());
        for (const auto& name : watch_.TakeVanished())
            world_.Unplug(name, "vanished");
        const auto now = std::chrono::steady_clock::now();
        // A save the world insists on happens at once; ordinary changes are written at most about
        // every 100 ms, so a run of 20 ms ticks with small changes does not rewrite the state each
        // time.
        if (world_.TakeMustSave() || (world_.Dirty() && now - last_save_ > std::chrono::milliseconds(100))) {
            world_.Save();
            last_save_ = now;
        }
    }

    // Answers one request with the mutex held from start to end, so requests from several clients
    // never interleave. Time is advanced first, so the answer reflects the present moment and not
    // the last tick. Anything thrown below, such as a number or JSON that does not parse, becomes
    // an error reply and the client stays connected.
    Message Handle(const Message& m)
    {
        std::lock_guard lock(mutex_);
        world_.Advance(NowMs());
        try {
            Message reply = Dispatch(m);
            // Saving before the reply is returned means that a client which has its answer can
            // rely on the change having been handed to Save. A request that was refused with an
            // error reply, without throwing, is saved too if it set the flag.
            if (world_.TakeMustSave() || mutating_)
                world_.Save();
            mutating_ = false;
            return reply;
        } catch (const std::exception& e) {
            mutating_ = false;
            return Err(e.what());
        }
    }

private:
    // Tests the op against one name after another. Requests in the first part leave mutating_
    // alone unless they set it themselves; those after the marked point inherit it as true. A new
    // request therefore belongs above or below that point according to whether it changes the
    // world.
    Message Dispatch(const Message& m)
    {
        const std::string& op = m.op;
        if (op == "hello")
            return Message("ok").Add("pid", static_cast<long long>(::getpid()))
                .Add("throttle", watch_.CanThrottle() ? 1 : 0);
        if (op == "usb_list") {
            if (world_.TakeBusFault("list_fail"))
                return Err("device list refused");
            Message r("ok");
            for (const auto& e : world_.UsbList()) {
                char buf[160];
                // One text field per device, with nine values in a fixed order that the receiver
                // has to split the same way. The ids are written in decimal: a vendor ID of 0x1234
                // travels as 4660.
                std::snprintf(buf, sizeof(buf), "%llu,%d,%s,%d,%llu,%u,%u,%u,%u",
                              static_cast<unsigned long long>(e.uid), e.bus, PathText(e.path).c_str(), e.address,
                              static_cast<unsigned long long>(e.parent), e.vid, e.pid, e.bcd, e.device_class);
                r.Add("dev", buf);
            }
            return r;
        }
        if (op == "usb_init") {
            mutating_ = true;
            return world_.TakeBusFault("init_fail") ? Err("init refused") : Message("ok");
        }
        if (op == "usb_open")
            return Message("ok").Add("code", world_.UsbOpen(static_cast<std::uint64_t>(m.GetInt("uid"))));
        if (op == "usb_present")
            return Message("ok").Add("present", world_.UsbPresent(static_cast<std::uint64_t>(m.GetInt("uid"))) ? 1 : 0);
        if (op == "usb_reset")
            return Message("ok").Add("code", world_.UsbReset(static_cast<std::uint64_t>(m.GetInt("uid"))));
        if (op == "usb_ctrl") {
            Bytes out;
            if (m.Has("data")) {
                auto d = platform::simwire::Unhex(m.Get("data"));
                if (!d)
                    return Err("bad data");
                out = *d;
            }
            // A request without "data" passes an empty buffer. The latency comes back as a field
            // of the reply and is not waited out here, where a wait would hold the mutex and stall
            // the ticker and the other clients.
            ControlResult r = world_.Control(static_cast<std::uint64_t>(m.GetInt("uid")),
                                             static_cast<std::uint8_t>(m.GetInt("rt")),
                                             static_cast<std::uint8_t>(m.GetInt("req")),
                                             static_cast<std::uint16_t>(m.GetInt("val")),
                                             static_cast<std::uint16_t>(m.GetInt("idx")),
                                             static_cast<std::uint16_t>(m.GetInt("len")), out);
            Message reply("ok");
            reply.Add("code", r.code);
            reply.Add("latency", r.latency_ms);
            if (r.no_answer)
                reply.Add("noanswer", 1);
            if (!r.data.empty())
                reply.Add("data", platform::simwire::Hex(r.data));
            return reply;
        }
        if (op == "disk_list") {
            Message r("ok");
            for (const auto& d : world_.Disks()) {
                // The fields of all disks follow one another in a single message, and "usb"
                // appears only for a disk that has one. The nth "usb" is therefore not necessarily
                // that of the nth disk; it belongs to the "iface" before it.
                r.Add("iface", d.iface).Add("instance", d.instance).Add("pdo", d.pdo);
                if (!d.usb.empty())
                    r.Add("usb", d.usb);
            }
            return r;
        }
        if (op == "drive_mask")
            return Message("ok").Add("mask", static_cast<long long>(world_.DriveMask()));
        if (op == "drive_info") {
            const std::string letter = m.Get("letter");
            auto d = letter.size() == 1 ? world_.DriveAt(letter[0]) : std::nullopt;
            if (!d)
                return Err("no drive");
            return Message("ok").Add("type", d->type).Add("device", d->device).Add("root", d->root.string())
                .Add("volume", d->volume);
        }
        if (op == "scsi") {
            const std::string letter = m.Get("letter");
            auto cdb = platform::simwire::Unhex(m.Get("cdb"));
            auto data = platform::simwire::Unhex(m.Get("data"));
            if (letter.size() != 1 || !cdb || !data)
                return Err("bad request");
            ScsiResult r = world_.Scsi(letter[0], m.Get("volume"), *cdb, m.Get("dir") == "in",
                                       static_cast<std::uint32_t>(m.GetInt("len")), *data);
            // Set before the result is looked at, so the world is saved after a failed request as
            // well.
            mutating_ = true;
            if (!r.ok)
                return Err("request failed");
            return Message("ok").Add("data", platform::simwire::Hex(r.data));
        }
        if (op == "status") {
            Json status = world_.Status();
            // The world does not know about reading progress; the throttle flag and the per-camera
            // file counts come from the watch and are merged into the world's own status here.
            status["read_throttle"] = watch_.CanThrottle();
            for (auto& c : status["cameras"])
                c["files_read"] = watch_.FilesTaken(c["name"].get<std::string>());
            return Message("ok").Add("json", status.dump());
        }
        if (op == "files_taken")
            return Message("ok").Add("count", watch_.FilesTaken(m.Get("cam")));

        // Everything below changes the world and is saved at once.
        mutating_ = true;
        if (op == "load") {
            world_.CreateFrom(Json::parse(m.Get("scenario")));
            return Message("ok");
        }
        if (op == "stop") {
            g_stop = true;
            return Message("ok");
        }
        if (op == "plug") {
            // The place is given either as a hub (or dock) with a port, or as a bus with a path;
            // the hub form wins when both are present. With neither, the world receives a null
            // pointer instead of a location.
            Location at;
            bool has_at = false;
            if (m.Has("hub") || m.Has("dock")) {
                at.hub = m.Has("hub") ? m.Get("hub") : m.Get("dock");
                at.port = static_cast<int>(m.GetInt("port"));
                has_at = true;
            } else if (m.Has("bus")) {
                at.bus = static_cast<int>(m.GetInt("bus"));
                const std::string p = m.Get("path");
                // Splits the path at its dots: "1.4.2" yields 1, 4 and 2. After the last part pos
                // ends up one past the size, which is why the loop tests with < and not for
                // equality. A part that is no number throws, and Handle answers with an error
                // before anything is plugged.
                for (std::size_t pos = 0; pos < p.size();) {
                    std::size_t dot = p.find('.', pos);
                    if (dot == std::string::npos)
                        dot = p.size();
                    at.path.push_back(std::stoi(p.substr(pos, dot - pos)));
                    pos = dot + 1;
                }
                has_at = true;
            }
            return Done(world_.Plug(m.Get("cam"), has_at ? &at : nullptr, m.Get("mode")));
        }
        if (op == "unplug")
            return Done(world_.Unplug(m.Get("cam")));
        if (op == "bus_fault")
            return Done(world_.SetBusFault(m.Get("name"), static_cast<int>(m.GetInt("count", -1))));
        if (op == "hub_plug" || op == "hub_unplug")
            return Done(world_.PlugHub(m.Get("hub"), op == "hub_plug"));
        if (op == "add_camera")
            return Done(world_.AddCamera(Json::parse(m.Get("json"))));
        if (op == "change") {
            std::vector<std::pair<std::string, std::string>> changes;
            for (const auto& [k, v] : m.fields)
                if (k != "cam")
                    changes.emplace_back(k, v);
            return Done(world_.Change(m.Get("cam"), changes));
        }
        if (op == "fault") {
            // The value is either complete JSON or is gathered from the remaining fields: an extra
            // field ms=200 gives {"ms": 200}. With no extra field it becomes plain true, which
            // simply switches the fault on.
            Json value;
            if (m.Has("json")) {
                value = Json::parse(m.Get("json"));
            } else {
                value = Json::object();
                for (const auto& [k, v] : m.fields)
                    if (k != "cam" && k != "name")
                        value[k] = ValueOf(v);
                if (value.empty())
                    value = true;
            }
            return Done(world_.SetFault(m.Get("cam"), m.Get("name"), value));
        }
        if (op == "clear")
            return Done(world_.ClearFault(m.Get("cam"), m.Get("name")));
        if (op == "file_add")
            return Done(world_.AddFile(m.Get("cam"), m.Get("path"), static_cast<std::uint64_t>(m.GetInt("size", 1024))));
        if (op == "file_rm")
            return Done(world_.RemoveFile(m.Get("cam"), m.Get("path")));
        if (op == "drive_add") {
            const std::string letter = m.Get("letter");
            if (letter.size() != 1)
                return Err("a drive letter is one letter");
            return Done(world_.AddDrive(static_cast<char>(std::toupper(letter[0])), m.Get("type", "fixed")));
        }
        if (op == "drive_rm") {
            const std::string letter = m.Get("letter");
            if (letter.size() != 1)
                return Err("a drive letter is one letter");
            return Done(world_.RemoveDrive(static_cast<char>(std::toupper(letter[0]))));
        }
        if (op == "timing") {
            // Each field is one timing, applied in turn. The first refused one ends the request,
            // and those before it stay set.
            for (const auto& [k, v] : m.fields) {
                std::string e = world_.SetTiming(k, std::stoi(v));
                if (!e.empty())
                    return Err(e);
            }
            return Message("ok");
        }
        mutating_ = false;
        return Err("unknown request: " + op);
    }

    World world_;
    VolumeWatch watch_;
    std::mutex mutex_;
    // Set by Dispatch to ask Handle for a save. It is guarded by mutex_ and cleared by Handle
    // after every request, also after an exception, so it never carries over into the next one.
    bool mutating_ = false;
    std::chrono::steady_clock::time_point last_save_{};
};

// Runs on a thread of its own for each client and owns fd, closing it on every way out. A received
// block may hold several lines or part of one: after "a\nb" the line "a" is answered and "b" waits
// in the buffer for its newline. A malformed line gets an error reply and does not end the
// connection.
void ServeClient(Daemon& daemon, int fd)
{
    std::string buffer;
    char chunk[65536];
    for (;;) {
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            auto request = platform::simwire::Decode(line);
            Message reply = request ? daemon.Handle(*request) : Err("malformed line");
            std::string out = platform::simwire::Encode(reply) + "\n";
            std::size_t sent = 0;
            while (sent < out.size()) {
                // send may take only part of a long reply, hence the loop. MSG_NOSIGNAL turns a
                // client that has gone away into an error return here instead of a SIGPIPE.
                ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
        }
        ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
}

}  // namespace

fs::path SocketPathFor(const fs::path& state_dir)
{
    return state_dir / "sim.sock";
}

fs::path PortFilePathFor(const fs::path& state_dir)
{
    return state_dir / "sim.port";
}

std::optional<std::uint16_t> ReadPortFile(const fs::path& state_dir)
{
    std::ifstream in(PortFilePathFor(state_dir));
    unsigned port = 0;
    // The range is checked before narrowing to 16 bits; 70000 would otherwise turn into port 4464.
    // A missing file or one without a number also yields no port.
    if (!(in >> port) || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// Returns only when starting up fails, with 1; a normal stop ends the process from inside. The
// given scenario comes first, then the world stored in the directory, then the fallback.
int Serve(const fs::path& state_dir, const std::optional<Json>& scenario, const std::optional<Json>& fallback,
          bool exit_with_parent, const std::optional<fs::path>& usb_redir)
{
    if (exit_with_parent) {
        const pid_t parent = ::getppid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect sends no signal any more. By then this
        // process has been given another parent, so a changed parent ID reveals the gap.
        if (::getppid() != parent)
            return 1;
    }
    fs::create_directories(state_dir);
    const fs::path socket_path = SocketPathFor(state_dir);
    {
        // Asks for an answer rather than for the socket file, since a file left behind by a dead
        // process must not block a new start. This comes before the world is loaded, so two
        // daemons do not write the same state.
        platform::simwire::Connection probe(socket_path.string());
        if (auto r = probe.Call(Message("hello")); r && r->Ok()) {
            std::cerr << "tesrin-sim: a daemon already serves " << state_dir << "\n";
            return 1;
        }
    }
    Daemon daemon(state_dir);
    try {
        std::lock_guard lock(daemon.mutex());
        if (scenario)
            daemon.world().CreateFrom(*scenario);
        else if (!daemon.world().Load()) {
            if (!fallback) {
                std::cerr << "tesrin-sim: no world in " << state_dir << " and no scenario\n";
                return 1;
            }
            daemon.world().CreateFrom(*fallback);
        }
    } catch (const std::exception& e) {
        std::cerr << "tesrin-sim: " << e.what() << "\n";
        return 1;
    }

    std::unique_ptr<RedirFrontEnd> redir;
    if (usb_redir) {
        std::lock_guard lock(daemon.mutex());
        World& world = daemon.world();
        try {
            redir = std::make_unique<RedirFrontEnd>(world, daemon.mutex(), *usb_redir);
        } catch (const std::exception& e) {
            std::cerr << "tesrin-sim: " << e.what() << "\n";
            return 1;
        }
        // The hooks the Daemon installed are copied and called first from the new ones; merely
        // replacing them would cut the volume watch off from mounts and unmounts.
        auto mounted = world.on_mount;
        auto unmounting = world.on_unmount;
        world.on_mount = [mounted, front = redir.get()](const Camera& c, const fs::path& root) {
            mounted(c, root);
            front->Mounted(c, root);
        };
        world.on_unmount = [unmounting, front = redir.get()](const Camera& c, const fs::path& root) {
            unmounting(c, root);
            front->Unmounting(c, root);
        };
        // Cameras that a scenario docks in MSC mode are mounted already.
        for (const auto& [camera, root] : world.Mounts())
            redir->Mounted(*camera, root);
        redir->Start();
    }

    const fs::path port_file = PortFilePathFor(state_dir);
    std::error_code ec;
    fs::remove(port_file, ec);  // a crashed daemon's
    std::unique_ptr<Listener> on_socket;
    std::unique_ptr<Listener> on_loopback;
    try {
        on_socket = Listener::OnUnixSocket(socket_path);
    } catch (const std::exception& e) {
        std::cerr << "tesrin-sim: " << e.what() << "\n";
        return 1;
    }
    // Unlike the Unix socket, the loopback port is optional. Without it the pointer stays null, no
    // port file is written and poll gets -1 in its place.
    try {
        on_loopback = Listener::OnLoopback();
    } catch (const std::exception& e) {
        std::cerr << "tesrin-sim: " << e.what() << "; clients reach the daemon through " << socket_path
                  << " only\n";
    }
    {
        std::ofstream pid(state_dir / "sim.pid", std::ios::trunc);
        pid << ::getpid() << "\n";
    }
    if (on_loopback) {
        // Written whole under another name, then renamed: a client that finds
        // the file finds the port being listened on.
        const fs::path tmp = state_dir / "sim.port.tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << on_loopback->port() << "\n";
        }
        fs::rename(tmp, port_file);
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Simulated time has its own thread, so it moves on even when no client sends anything.
    std::thread ticker([&] {
        while (!g_stop) {
            daemon.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Listener* listeners[] = {on_socket.get(), on_loopback.get()};
    while (!g_stop) {
        pollfd p[2];
        for (int i = 0; i < 2; ++i)
            p[i] = {listeners[i] ? listeners[i]->fd() : -1, POLLIN, 0};  // poll skips -1
        // The 100 ms limit lets the loop notice a "stop" request, which arrives on a client thread
        // and does not wake poll. An interrupted poll returns -1 and leads back to the same test.
        if (::poll(p, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN))
                continue;
            const int fd = listeners[i]->Accept();
            if (fd >= 0)
                std::thread(ServeClient, std::ref(daemon), fd).detach();
        }
    }
    // The ticker ends first, so no further tick runs while the front end and the listeners are
    // taken down.
    ticker.join();
    redir.reset();
    fs::remove(port_file, ec);
    on_loopback.reset();
    on_socket.reset();
    {
        // Stores what changed since the last throttled save. The lock keeps a client thread that
        // is still running from altering the world meanwhile.
        std::lock_guard lock(daemon.mutex());
        daemon.world().Save();
    }
    fs::remove(state_dir / "sim.pid");
    // Client threads may still be blocked in recv; the process ends under them.
    std::_Exit(0);
}

}  // namespace sim
