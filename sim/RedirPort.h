#pragma once
// One USB port of a virtual machine, reached through QEMU's usb-redir device:
// QEMU connects to a Unix socket this port listens on and speaks the usbredir
// protocol (libusbredirparser) with it; this side plays the USB device's
// owner. Plugging sends the device's interfaces, endpoints and identity, and
// QEMU attaches it to its place in the machine's hub tree; unplugging is a
// disconnect, as when the cable goes. The device's answers come from a
// handler.
//
// Not thread-safe: one thread (or one lock) serves a port.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <usbredirparser.h>

#include "sim/Listener.h"
#include "sim/UniqueFd.h"
#include "sim/Values.h"

namespace sim {

// What a device answers; called only while it is plugged.
class RedirDevice {
public:
    struct Reply {
        bool stall = false;
        Bytes data;  // IN data
    };
    struct Endpoint {
        std::uint8_t address = 0;  // 0x81: IN 1
        std::uint16_t max_packet = 64;
    };
    struct Identity {
        std::uint16_t vid = 0, pid = 0, bcd = 0;
        std::uint8_t interface_class = 0xFF, interface_subclass = 0, interface_protocol = 0;
        std::vector<Endpoint> bulk;
    };

    virtual ~RedirDevice() = default;
    virtual Identity Describe() const = 0;
    // A control request on endpoint 0; empty optional holds it unanswered
    // until the host gives it up.
    virtual std::optional<Reply> Control(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                         std::uint16_t index, std::uint16_t length, const Bytes& out) = 0;
    virtual void BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t size) = 0;
    // Empty optional while there is nothing to send yet.
    virtual std::optional<Bytes> BulkIn(std::uint8_t endpoint, std::size_t max) = 0;
    // The host reset the device.
    virtual void Reset() = 0;
};

class RedirPort {
public:
    // Listens on the socket (a stale file there is replaced).
    explicit RedirPort(const std::filesystem::path& socket);
    ~RedirPort();
    RedirPort(const RedirPort&) = delete;
    RedirPort& operator=(const RedirPort&) = delete;

    // For poll(): the listening socket and, once QEMU is connected, the
    // connection (-1 before).
    int ListenFd() const;
    int ConnectionFd() const { return connection_.get(); }
    bool WantsWrite() const;

    // Takes QEMU's connection when one is waiting.
    void Accept();
    // Reads and handles what QEMU sent; writes what is queued.
    void Read();
    void Write();
    // Answers bulk transfers that waited for data.
    void Pump();

    // True once QEMU has greeted this side: a device can be plugged.
    bool Ready() const;
    // The device now on the port (null: none). Plugging replaces a device
    // that is there; the port does not own it.
    void Plug(RedirDevice* device);
    void Unplug();
    RedirDevice* Plugged() const { return device_; }

private:
    struct Held {
        std::uint64_t id;
        std::uint8_t endpoint;
        std::uint32_t length;
    };
    struct ParserDeleter {
        void operator()(usbredirparser* p) const;
    };

    void Close();
    void Greet();

    // The parser's callbacks (its private pointer is this port).
    static int OnRead(void* priv, std::uint8_t* data, int count);
    static int OnWrite(void* priv, std::uint8_t* data, int count);
    static void OnHello(void* priv, usb_redir_hello_header* hello);
    static void OnReset(void* priv);
    static void OnSetConfiguration(void* priv, std::uint64_t id, usb_redir_set_configuration_header* h);
    static void OnGetConfiguration(void* priv, std::uint64_t id);
    static void OnSetAltSetting(void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* h);
    static void OnGetAltSetting(void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* h);
    static void OnCancel(void* priv, std::uint64_t id);
    static void OnControl(void* priv, std::uint64_t id, usb_redir_control_packet_header* h,
                          std::uint8_t* data, int length);
    static void OnBulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data,
                       int length);

    void SendBulk(const Held& held, const Bytes& data, int status);

    std::unique_ptr<Listener> listener_;
    UniqueFd connection_;
    std::unique_ptr<usbredirparser, ParserDeleter> parser_;
    bool greeted_ = false;
    bool closed_ = false;
    RedirDevice* device_ = nullptr;
    std::uint8_t configuration_ = 0;
    std::set<std::uint64_t> held_controls_;
    std::vector<Held> held_bulk_;
};

}  // namespace sim
