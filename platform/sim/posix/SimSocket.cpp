/*
 * Opens a stream to the daemon over a Unix socket or loopback TCP and moves bytes through it.
 * ConnectStream picks the address kind, ConnectTo opens the descriptor, and the resulting
 * PosixStream owns it until it is destroyed. Both kinds of socket share the same sending and
 * receiving code. Failures are reported by return value, without the reason.
 */
#include "platform/sim/SimSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sim/SimConnection.h"

namespace platform::simwire {

namespace {

class PosixStream final : public StreamSocket {
public:
    explicit PosixStream(int fd) : fd_(fd) {}
    ~PosixStream() override { ::close(fd_); }
    PosixStream(const PosixStream&) = delete;
    PosixStream& operator=(const PosixStream&) = delete;

    bool SendAll(std::string_view data) override
    {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL makes a closed peer show up as an error here; without it SIGPIPE would
            // by default end the process. The kernel may take just part of the data, so the loop
            // goes on from what was sent.
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::size_t Receive(char* buffer, std::size_t size) override
    {
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, size, 0);
            // A signal that interrupts the wait does not mean a broken connection, so the call is
            // repeated.
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

private:
    int fd_;
};

// A connected stream socket, or -1.
int ConnectTo(const sockaddr* addr, socklen_t size)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
    int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, addr, size) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

int ConnectUnix(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so one exactly as long as sun_path is refused
    // too.
    if (path.size() >= sizeof(addr.sun_path))
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return ConnectTo(reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
}

int ConnectLoopback(std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Address and port go into the structure in network byte order.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const int fd = ConnectTo(reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (fd >= 0) {
        // One short line each way per call: no waiting for more to send.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    return fd;
}

}  // namespace

std::unique_ptr<StreamSocket> ConnectStream(const Endpoint& where)
{
    int fd = -1;
    // A port takes precedence over a path; with neither, fd stays -1 and the result is null.
    if (where.tcp_port)
        fd = ConnectLoopback(where.tcp_port);
    else if (!where.socket_path.empty())
        fd = ConnectUnix(where.socket_path);
    if (fd < 0)
        return nullptr;
    return std::make_unique<PosixStream>(fd);
}

}  // namespace platform::simwire
