#pragma once
// The clients' connection to the device simulator's daemon: the simulated
// libusb, the simulated device services and the command-line tool all reach
// the daemon through this class. The daemon listens on the Unix socket
// "sim.sock" in its state folder and on a port of 127.0.0.1 (written to
// "sim.port" beside it); both carry the same line protocol (SimWire.h). On
// Windows only the port is reached (SimSocket.h).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/SimWire.h"

namespace platform::simwire {

class StreamSocket;

// Names the daemon's Unix socket (a path).
inline constexpr char kSocketVariable[] = "TESRIN_SIM_SOCKET";
// Names the daemon's TCP port as "127.0.0.1:PORT"; used when
// TESRIN_SIM_SOCKET is not set (where Unix sockets cannot be reached).
inline constexpr char kTcpVariable[] = "TESRIN_SIM_TCP";

// Where the daemon is reached: a Unix socket, or a port on 127.0.0.1. An
// endpoint with neither is never reached.
struct Endpoint {
    std::string socket_path;
    std::uint16_t tcp_port = 0;

    static Endpoint Socket(std::string path);
    // "127.0.0.1:PORT". Any other host (the daemon takes no remote peers)
    // or a malformed text gives an endpoint that is never reached.
    static Endpoint Tcp(std::string_view address);
    // The path, or "127.0.0.1:PORT", for messages and the environment.
    std::string Text() const;
};

// "127.0.0.1:PORT".
std::string LoopbackAddress(std::uint16_t port);

// The daemon named by the environment: TESRIN_SIM_SOCKET, or else
// TESRIN_SIM_TCP; empty optional when neither is set.
std::optional<Endpoint> EndpointFromEnvironment();

// One client connection to the daemon. Calls are serialised; a broken
// connection is re-opened once per call, so a restarted daemon is picked up
// again.
class Connection {
public:
    explicit Connection(Endpoint endpoint);
    explicit Connection(std::string socket_path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The daemon's answer; empty optional when the daemon cannot be reached.
    std::optional<Message> Call(const Message& request);
    const Endpoint& Where() const { return endpoint_; }

private:
    bool ConnectLocked();
    std::optional<Message> ExchangeLocked(const std::string& line);

    Endpoint endpoint_;
    std::unique_ptr<StreamSocket> stream_;
    std::string buffer_;
    std::mutex mutex_;
};

}  // namespace platform::simwire
