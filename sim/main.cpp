// tesrin-sim: the device simulator's daemon, launcher and control tool.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sim/SimConnection.h"
#include "sim/Daemon.h"
#include "sim/World.h"

namespace fs = std::filesystem;
namespace simwire = platform::simwire;
using platform::simwire::Connection;
using platform::simwire::Message;

namespace {

// Goes to stdout with exit status 0 for --help, and to stderr with status 2 when arguments are
// missing or no command matches. The text is kept by hand: a new command or option needs a line
// here as well as its branch in main.
const char kUsage[] = R"(usage: tesrin-sim COMMAND [--state DIR] [arguments]

The state folder comes from --state or the environment variable TESRIN_SIM_STATE.

  serve [--scenario FILE] [--exit-with-parent] [--usb-redir DIR]
                                     run the daemon in the foreground (a scenario
                                     replaces the saved world; the daemon may end
                                     with the process that started it; with
                                     --usb-redir the cameras are also USB devices
                                     of a QEMU machine, through sockets in DIR)
  start [--scenario FILE]            start the daemon in the background if needed
  run [--scenario FILE] [--tcp] -- PROG ARGS
                                     start the daemon if needed and run PROG against it
  env [--tcp]                        print the environment a program needs (sh syntax)
                                     (--tcp: the program reaches the running daemon
                                     over 127.0.0.1 instead of its Unix socket)
  stop                               stop the daemon (the world stays saved)
  status                             print the world as JSON
  load FILE                          replace the running world with a scenario
  plug CAM [DOCK PORT | bus=B path=P.Q] [mode=simple|msc]
  unplug CAM
  plug-hub HUB | unplug-hub HUB      connect or disconnect a hub or a whole station
  add-camera JSON                    add a camera (same fields as in a scenario)
  change CAM KEY=VALUE...            firmware, camera_id, user_id, camera_id_hex,
                                     user_id_hex, password, settings=a,b,..,
                                     setting.N=V, menu.N=V, basic.N=V, basic_info,
                                     menu_config, eol=crlf|lf
  fault CAM NAME [KEY=VALUE...]      reject_auth, status, no_answer, msdc_fail, open_fail,
                                     scsi_send_fail, scsi_reply_fail, scsi_reject,
                                     idtxt, no_return, vanish, read_rate
  clear CAM [NAME]                   clear one fault or all of them
  bus-fault init_fail|list_fail [count=N]  the USB library refuses to start / to list
                                     (count=0 clears)
  file CAM add PATH SIZE | file CAM rm PATH
  drive add LETTER [fixed|removable|remote|cdrom|ramdisk] | drive rm LETTER
  timing KEY=VALUE...                leave_ms, msc_return_ms, simple_return_ms, answer_ms

A camera is named by its name or by DOCK:PORT (e.g. 1:3).
)";

fs::path SelfDir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path StandInDir()
{
    return SelfDir() / "usb";
}

// A file that cannot be opened and one that is not valid JSON both print a message and give
// nullopt, so callers only need to stop.
std::optional<sim::Json> ReadJson(const fs::path& file)
{
    std::ifstream in(file);
    if (!in) {
        std::cerr << "tesrin-sim: cannot read " << file << "\n";
        return std::nullopt;
    }
    try {
        return sim::Json::parse(in);
    } catch (const std::exception& e) {
        std::cerr << "tesrin-sim: " << file << ": " << e.what() << "\n";
        return std::nullopt;
    }
}

std::optional<sim::Json> DefaultScenario()
{
    // The folder beside the executable wins over the source folder compiled in. The first file
    // that exists decides: if it does not parse, the second is not tried.
    for (const fs::path& p : {SelfDir() / "scenarios" / "default.json", fs::path(TESRIN_SIM_SOURCE_DIR) / "scenarios" / "default.json"})
        if (fs::exists(p))
            return ReadJson(p);
    return std::nullopt;
}

// Asks with a real request, since a socket file may outlast the daemon that made it. An error
// reply counts as not alive.
bool Alive(const fs::path& state)
{
    Connection c(sim::SocketPathFor(state).string());
    auto r = c.Call(Message("hello"));
    return r && r->Ok();
}

// Starts the daemon in the background unless one answers already.
bool EnsureDaemon(const fs::path& state, const std::optional<fs::path>& scenario)
{
    if (Alive(state)) {
        if (scenario)
            std::cerr << "tesrin-sim: daemon already running; --scenario ignored (use 'load')\n";
        return true;
    }
    // Must exist before the fork, as the child opens daemon.log inside it.
    fs::create_directories(state);
    // Forks twice: the child becomes leader of a new session, forks the daemon and exits at once.
    // The daemon is then no child of the caller, is cut off from its terminal, and as it does not
    // lead the session it cannot gain a controlling terminal by opening one.
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::setsid();
        if (::fork() != 0)
            std::_Exit(0);
        int in = ::open("/dev/null", O_RDONLY);
        int log = ::open((state / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(in, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        std::error_code ec;
        const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
        std::vector<std::string> args = {ec ? std::string("/proc/self/exe") : self, "serve", "--state",
                                         state.string()};
        if (scenario) {
            args.push_back("--scenario");
            args.push_back(scenario->string());
        }
        // execv wants char pointers ended by a null one. They point into the strings of args, so
        // args must not change from here on.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    // Collects the first child, which ends right after its own fork, so no zombie stays and the
    // wait is short.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 200 tries with 25 ms between them give the daemon about 5 seconds, plus the time the calls
    // take, to open its socket and answer.
    for (int i = 0; i < 200; ++i) {
        if (Alive(state))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::cerr << "tesrin-sim: the daemon did not start; see " << (state / "daemon.log") << "\n";
    return false;
}

// Sends one request and turns the outcome into the exit status: 0 for success, 1 when the daemon
// answered with an error, 2 when it gave no reply.
int Call(const fs::path& state, const Message& request, bool print_json = false)
{
    Connection c(sim::SocketPathFor(state).string());
    auto reply = c.Call(request);
    if (!reply) {
        std::cerr << "tesrin-sim: no daemon at " << sim::SocketPathFor(state) << "\n";
        return 2;
    }
    if (!reply->Ok()) {
        std::cerr << "tesrin-sim: " << reply->Get("error") << "\n";
        return 1;
    }
    if (print_json)
        std::cout << sim::Json::parse(reply->Get("json")).dump(2) << "\n";
    return 0;
}

// The variable that names the daemon to a program, and its value: the Unix
// socket, or with tcp the daemon's port on 127.0.0.1 (the daemon must run).
std::optional<std::pair<const char*, std::string>> DaemonVariable(const fs::path& state, bool tcp)
{
    if (!tcp)
        return std::make_pair(simwire::kSocketVariable, sim::SocketPathFor(state).string());
    // The port is known only from a file tied to the state folder, so without that file there is
    // no address to hand out. The socket path above is returned without checking that a daemon
    // runs.
    const auto port = sim::ReadPortFile(state);
    if (!port) {
        std::cerr << "tesrin-sim: no daemon listens on TCP for " << state << " (no "
                  << sim::PortFilePathFor(state) << ")\n";
        return std::nullopt;
    }
    return std::make_pair(simwire::kTcpVariable, simwire::LoopbackAddress(*port));
}

// Turns the arguments from the given index onward into message fields, cut at the first equals
// sign: mode=msc gives mode with msc, and a value may hold further equals signs. A bare word
// becomes a field with the value 1.
void AddPairs(Message& m, const std::vector<std::string>& args, std::size_t from)
{
    for (std::size_t i = from; i < args.size(); ++i) {
        std::size_t eq = args[i].find('=');
        if (eq == std::string::npos)
            m.Add(args[i], "1");
        else
            m.Add(args[i].substr(0, eq), args[i].substr(eq + 1));
    }
}

}  // namespace

// Sorts options from positional words, wherever they stand before --, then settles the state
// folder, then runs the branch for args[0]. The control commands build a message and leave the
// work to the daemon through Call.
int main(int argc, char** argv)
{
    std::vector<std::string> args;
    std::vector<std::string> program;
    std::optional<fs::path> state;
    std::optional<fs::path> scenario;
    std::optional<fs::path> usb_redir;
    bool exit_with_parent = false;
    bool tcp = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--exit-with-parent") {
            exit_with_parent = true;
            continue;
        }
        if (a == "--tcp") {
            tcp = true;
            continue;
        }
        // What follows goes to the program unread, so it can have options named like ours.
        if (a == "--") {
            for (++i; i < argc; ++i)
                program.push_back(argv[i]);
            break;
        }
        if (a == "--state" && i + 1 < argc)
            state = argv[++i];
        else if (a.rfind("--state=", 0) == 0)
            state = a.substr(8);
        else if (a == "--scenario" && i + 1 < argc)
            scenario = argv[++i];
        else if (a.rfind("--scenario=", 0) == 0)
            scenario = a.substr(11);
        else if (a == "--usb-redir" && i + 1 < argc)
            usb_redir = fs::absolute(argv[++i]);
        else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else
            args.push_back(a);
    }
    // The option wins over the environment, and an empty variable counts as unset.
    if (!state)
        if (const char* env = std::getenv("TESRIN_SIM_STATE"); env && *env)
            state = env;
    if (args.empty() || !state) {
        std::cerr << kUsage;
        return 2;
    }
    *state = fs::absolute(*state).lexically_normal();
    if (scenario)
        scenario = fs::absolute(*scenario);
    const std::string cmd = args[0];
    // The count includes the command itself, so need(2) asks for one argument. It ends the process
    // rather than returning.
    auto need = [&](std::size_t n) {
        if (args.size() < n) {
            std::cerr << kUsage;
            std::exit(2);
        }
    };

    if (cmd == "serve") {
        std::optional<sim::Json> scen;
        if (scenario && !(scen = ReadJson(*scenario)))
            return 1;
        return sim::Serve(*state, scen, DefaultScenario(), exit_with_parent, usb_redir);
    }
    if (cmd == "start")
        return EnsureDaemon(*state, scenario) ? 0 : 1;
    if (cmd == "env" || cmd == "run") {
        std::string ld = StandInDir().string();
        if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old)
            ld += std::string(":") + old;
        if (cmd == "run" && program.empty()) {
            std::cerr << "tesrin-sim: run needs a program after --\n";
            return 2;
        }
        // Only run starts a daemon; env just prints. DaemonVariable comes after this, as the port
        // file needs a daemon that runs.
        if (cmd == "run" && !EnsureDaemon(*state, scenario))
            return 1;
        auto daemon = DaemonVariable(*state, tcp);
        if (!daemon)
            return 1;
        if (cmd == "env") {
            // The calling shell may still hold the socket variable from before, and it would win
            // over the port.
            if (tcp)
                std::cout << "unset " << simwire::kSocketVariable << "\n";
            std::cout << "export " << daemon->first << "='" << daemon->second << "'\nexport LD_LIBRARY_PATH='" << ld
                      << "'\n";
            return 0;
        }
        // The socket, when named, is chosen before the port.
        ::unsetenv(simwire::kSocketVariable);
        ::setenv(daemon->first, daemon->second.c_str(), 1);
        ::setenv("LD_LIBRARY_PATH", ld.c_str(), 1);
        // execvp replaces this process, so the program takes over its process number, its terminal
        // and its exit status. It returns only on failure, reported as 127 like a shell does for a
        // command it cannot find.
        std::vector<char*> av;
        for (auto& p : program)
            av.push_back(p.data());
        av.push_back(nullptr);
        ::execvp(av[0], av.data());
        std::cerr << "tesrin-sim: cannot run " << program[0] << ": " << std::strerror(errno) << "\n";
        return 127;
    }
    if (cmd == "stop")
        return Call(*state, Message("stop"));
    if (cmd == "status")
        return Call(*state, Message("status"), true);
    if (cmd == "load") {
        need(2);
        auto j = ReadJson(args[1]);
        if (!j)
            return 1;
        return Call(*state, Message("load").Add("scenario", j->dump()));
    }
    if (cmd == "plug") {
        need(2);
        Message m("plug");
        m.Add("cam", args[1]);
        std::size_t from = 2;
        // Two positional words are dock and port only when the first has no equals sign. plug cam1
        // 1 3 mode=msc sends hub 1 and port 3 and leaves mode=msc for AddPairs; plug cam1 bus=1
        // path=1.3 goes to AddPairs from index 2.
        if (args.size() >= 4 && args[2].find('=') == std::string::npos) {
            m.Add("hub", args[2]).Add("port", args[3]);
            from = 4;
        }
        AddPairs(m, args, from);
        return Call(*state, m);
    }
    if (cmd == "unplug") {
        need(2);
        return Call(*state, Message("unplug").Add("cam", args[1]));
    }
    if (cmd == "bus-fault") {
        need(2);
        Message m("bus_fault");
        m.Add("name", args[1]);
        AddPairs(m, args, 2);
        return Call(*state, m);
    }
    if (cmd == "plug-hub" || cmd == "unplug-hub") {
        need(2);
        return Call(*state, Message(cmd == "plug-hub" ? "hub_plug" : "hub_unplug").Add("hub", args[1]));
    }
    if (cmd == "add-camera") {
        need(2);
        return Call(*state, Message("add_camera").Add("json", args[1]));
    }
    if (cmd == "change" || cmd == "fault" || cmd == "clear") {
        // change needs at least one pair and fault a name, while clear may leave the name out to
        // clear all faults.
        need(cmd == "change" ? 3 : cmd == "fault" ? 3 : 2);
        Message m(cmd);
        m.Add("cam", args[1]);
        std::size_t from = 2;
        // For change the words after the camera are already pairs, so no name is taken out.
        if (cmd != "change" && args.size() > 2) {
            m.Add("name", args[2]);
            from = 3;
        }
        AddPairs(m, args, from);
        return Call(*state, m);
    }
    if (cmd == "file") {
        need(4);
        if (args[2] == "add") {
            need(5);
            return Call(*state, Message("file_add").Add("cam", args[1]).Add("path", args[3]).Add("size", args[4]));
        }
        if (args[2] == "rm")
            return Call(*state, Message("file_rm").Add("cam", args[1]).Add("path", args[3]));
    }
    if (cmd == "drive") {
        need(3);
        if (args[1] == "add")
            return Call(*state, Message("drive_add").Add("letter", args[2]).Add("type", args.size() > 3 ? args[3] : "fixed"));
        if (args[1] == "rm")
            return Call(*state, Message("drive_rm").Add("letter", args[2]));
    }
    if (cmd == "timing") {
        Message m("timing");
        AddPairs(m, args, 1);
        return Call(*state, m);
    }
    // Unknown commands end here, and so do file and drive with an action other than add or rm.
    std::cerr << kUsage;
    return 2;
}
