/*
 * Makes the daemon's listening sockets and accepts clients on them. The two factories do every
 * step that can fail and pass a finished descriptor to the private constructor, so a Listener
 * starts out owning a socket that listens, and its destructor closes it. A port of 0 marks a Unix
 * socket and lets Accept skip the address check.
 */
#include "sim/Listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// Reads errno, so it must be called before any other call can change it; the factories build the
// error before they close the socket.
std::runtime_error Failure(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

Listener::Listener(int fd, std::filesystem::path path, std::uint16_t port)
    : fd_(fd), path_(std::move(path)), port_(port) {}

Listener::~Listener()
{
    ::close(fd_);
    if (!path_.empty())
        ::unlink(path_.c_str());
}

std::unique_ptr<Listener> Listener::OnUnixSocket(const std::filesystem::path& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The comparison keeps one byte for the terminating null: with the 108 bytes Linux gives
    // sun_path, the longest path is 107.
    if (text.size() >= sizeof(addr.sun_path))
        throw std::runtime_error("socket path too long: " + text);
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    ::unlink(text.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Failure("cannot listen on " + text);
    // bind creates the socket file and fails if the path exists, hence the unlink before it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0) {
        auto error = Failure("cannot listen on " + text);
        ::close(fd);
        throw error;
    }
    return std::unique_ptr<Listener>(new Listener(fd, path, 0));
}

std::unique_ptr<Listener> Listener::OnLoopback()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Failure("cannot listen on 127.0.0.1");
    socklen_t size = sizeof(addr);
    // bind picks a free port because 0 was asked for; getsockname then overwrites addr with the
    // real one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        auto error = Failure("cannot listen on 127.0.0.1");
        ::close(fd);
        throw error;
    }
    return std::unique_ptr<Listener>(new Listener(fd, {}, ntohs(addr.sin_port)));
}

int Listener::Accept()
{
    sockaddr_storage peer{};
    socklen_t size = sizeof(peer);
    // Close-on-exec keeps programs the daemon starts from inheriting the client's socket.
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (fd < 0 || !port_)
        return fd;
    // Bound to 127.0.0.1, only this machine can connect; a peer from
    // elsewhere is refused all the same.
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    if (peer.ss_family != AF_INET || (ntohl(in->sin_addr.s_addr) >> 24) != 127) {
        ::close(fd);
        return -1;
    }
    // Without this, TCP may hold back short lines while it waits for earlier data to be
    // acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

}  // namespace sim
