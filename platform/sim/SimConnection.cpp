#include "platform/sim/SimConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform::simwire {

namespace {

constexpr std::string_view kLoopbackHost = "127.0.0.1";

// A connected stream socket, or -1.
int ConnectTo(const sockaddr* addr, socklen_t size)
{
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
    if (path.size() >= sizeof(addr.sun_path))
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return ConnectTo(reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
}

int ConnectLoopback(std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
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

Endpoint Endpoint::Socket(std::string path)
{
    Endpoint e;
    e.socket_path = std::move(path);
    return e;
}

Endpoint Endpoint::Tcp(std::string_view address)
{
    Endpoint e;
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || address.substr(0, colon) != kLoopbackHost)
        return e;
    const std::string_view digits = address.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
        return e;
    e.tcp_port = static_cast<std::uint16_t>(port);
    return e;
}

std::string Endpoint::Text() const
{
    return tcp_port ? LoopbackAddress(tcp_port) : socket_path;
}

std::string LoopbackAddress(std::uint16_t port)
{
    return std::string(kLoopbackHost) + ":" + std::to_string(port);
}

std::optional<Endpoint> EndpointFromEnvironment()
{
    if (const char* socket = std::getenv(kSocketVariable); socket && *socket)
        return Endpoint::Socket(socket);
    if (const char* tcp = std::getenv(kTcpVariable); tcp && *tcp)
        return Endpoint::Tcp(tcp);
    return std::nullopt;
}

Connection::Connection(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

Connection::Connection(std::string socket_path) : Connection(Endpoint::Socket(std::move(socket_path))) {}

Connection::~Connection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Connection::ConnectLocked()
{
    if (fd_ >= 0)
        return true;
    int fd = -1;
    if (endpoint_.tcp_port)
        fd = ConnectLoopback(endpoint_.tcp_port);
    else if (!endpoint_.socket_path.empty())
        fd = ConnectUnix(endpoint_.socket_path);
    if (fd < 0)
        return false;
    fd_ = fd;
    buffer_.clear();
    return true;
}

std::optional<Message> Connection::ExchangeLocked(const std::string& line)
{
    std::size_t sent = 0;
    while (sent < line.size()) {
        ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        sent += static_cast<std::size_t>(n);
    }
    for (;;) {
        std::size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string reply = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return Decode(reply);
        }
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<Message> Connection::Call(const Message& request)
{
    std::lock_guard lock(mutex_);
    const std::string line = Encode(request) + "\n";
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ConnectLocked())
            return std::nullopt;
        if (auto reply = ExchangeLocked(line))
            return reply;
        ::close(fd_);
        fd_ = -1;
    }
    return std::nullopt;
}

}  // namespace platform::simwire
