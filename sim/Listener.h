#pragma once
// A listening socket of the daemon: its Unix socket in the state folder, or
// its TCP port on 127.0.0.1 (for clients that cannot reach Unix sockets, such
// as Windows programs under Wine). Both take the same line protocol.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace sim {

class Listener {
public:
    // Throw std::runtime_error with the reason when the socket cannot be made.
    // A stale socket file at the path is replaced.
    static std::unique_ptr<Listener> OnUnixSocket(const std::filesystem::path& path);
    // Bound to 127.0.0.1 only, on a port the system chooses.
    static std::unique_ptr<Listener> OnLoopback();

    // Closes the socket; a Unix socket's file is removed.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int fd() const { return fd_; }
    // The TCP port, 0 for a Unix socket.
    std::uint16_t port() const { return port_; }

    // The next client's socket, or -1 (none waiting, or a peer that is not on
    // this machine, which is refused).
    int Accept();

private:
    Listener(int fd, std::filesystem::path path, std::uint16_t port);

    int fd_;
    std::filesystem::path path_;  // of a Unix socket
    std::uint16_t port_;
};

}  // namespace sim
