#pragma once
// A connected stream to the simulator's daemon, closed when destroyed: the
// one part of the clients' connection that differs between systems.
// posix/SimSocket.cpp reaches the Unix socket or loopback TCP;
// windows/SimSocket.cpp reaches loopback TCP through Winsock (no Unix
// sockets there).

#include <cstddef>
#include <memory>
#include <string_view>

namespace platform::simwire {

struct Endpoint;

class StreamSocket {
public:
    virtual ~StreamSocket() = default;
    // Sends all of the data; false when the connection broke.
    virtual bool SendAll(std::string_view data) = 0;
    // Waits for data and stores at most size bytes of it; 0 when the peer
    // closed the connection or it broke.
    virtual std::size_t Receive(char* buffer, std::size_t size) = 0;
};

// A connected stream, or nullptr when the daemon cannot be reached there.
std::unique_ptr<StreamSocket> ConnectStream(const Endpoint& where);

}  // namespace platform::simwire
