// Winsock comes before <windows.h>, which would otherwise bring the old
// Winsock 1 declarations.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/sim/SimConnection.h"
#include "platform/sim/SimSocket.h"

namespace platform::simwire {

namespace {

// Winsock is started for each stream and stopped with it; the system counts
// the starts, so streams of several connections may overlap.
class WinsockUse {
public:
    WinsockUse()
    {
        WSADATA data;
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse()
    {
        if (started_)
            ::WSACleanup();
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;
    bool Started() const { return started_; }

private:
    bool started_ = false;
};

class WinsockStream final : public StreamSocket {
public:
    WinsockStream(std::unique_ptr<WinsockUse> winsock, SOCKET socket)
        : winsock_(std::move(winsock)), socket_(socket) {}
    ~WinsockStream() override { ::closesocket(socket_); }
    WinsockStream(const WinsockStream&) = delete;
    WinsockStream& operator=(const WinsockStream&) = delete;

    bool SendAll(std::string_view data) override
    {
        while (!data.empty()) {
            const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
            const int n = ::send(socket_, data.data(), chunk, 0);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    std::size_t Receive(char* buffer, std::size_t size) override
    {
        const int n = ::recv(socket_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

private:
    std::unique_ptr<WinsockUse> winsock_;  // outlives the socket
    SOCKET socket_;
};

}  // namespace

// Only loopback TCP: an endpoint that names a Unix socket is never reached.
std::unique_ptr<StreamSocket> ConnectStream(const Endpoint& where)
{
    if (!where.tcp_port)
        return nullptr;
    auto winsock = std::make_unique<WinsockUse>();
    if (!winsock->Started())
        return nullptr;
    // Not inherited by programs the application starts.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return nullptr;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(where.tcp_port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::closesocket(s);
        return nullptr;
    }
    // One short line each way per call: no waiting for more to send.
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
    return std::make_unique<WinsockStream>(std::move(winsock), s);
}

}  // namespace platform::simwire
