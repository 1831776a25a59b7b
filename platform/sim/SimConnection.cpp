/*
 * Carries one request at a time to the daemon as an encoded line and waits for the line that
 * answers it. Call holds the mutex throughout, so the two Locked helpers may use the stream and
 * the buffer without locking. The stream is opened on the first call and kept for later ones; a
 * failed exchange drops it.
 */
#include "platform/sim/SimConnection.h"

#include <charconv>
#include <cstdlib>

#include "platform/sim/SimSocket.h"

namespace platform::simwire {

namespace {

constexpr std::string_view kLoopbackHost = "127.0.0.1";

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
    // The host is compared as text, so "localhost" gives an unreachable endpoint too.
    if (colon == std::string_view::npos || address.substr(0, colon) != kLoopbackHost)
        return e;
    const std::string_view digits = address.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The whole rest must be digits: "80x" stops early and "70000" exceeds the range. Zero is
    // refused because tcp_port 0 means that no port is named.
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
    // An empty variable counts as unset, but a malformed one still yields an endpoint, which then
    // fails to connect.
    if (const char* tcp = std::getenv(kTcpVariable); tcp && *tcp)
        return Endpoint::Tcp(tcp);
    return std::nullopt;
}

Connection::Connection(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

Connection::Connection(std::string socket_path) : Connection(Endpoint::Socket(std::move(socket_path))) {}

Connection::~Connection() = default;

bool Connection::ConnectLocked()
{
    if (stream_)
        return true;
    stream_ = ConnectStream(endpoint_);
    // Bytes left from the old stream would otherwise be read as the start of the next reply.
    buffer_.clear();
    return stream_ != nullptr;
}

std::optional<Message> Connection::ExchangeLocked(const std::string& line)
{
    if (!stream_->SendAll(line))
        return std::nullopt;
    for (;;) {
        std::size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string reply = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return Decode(reply);
        }
        char chunk[65536];
        const std::size_t n = stream_->Receive(chunk, sizeof(chunk));
        if (n == 0)
            return std::nullopt;
        // A reply may arrive in pieces, so the search for the line break is repeated after each
        // one.
        buffer_.append(chunk, n);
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
        // An undecodable reply also ends here, so the second attempt starts on a fresh stream with
        // an empty buffer.
        stream_.reset();
    }
    return std::nullopt;
}

}  // namespace platform::simwire
