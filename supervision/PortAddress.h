#pragma once
// A camera port: docking station number (1 upwards) and port on it (1 to 8).

#include <cstdint>

#include <wx/string.h>

struct PortAddress {
    std::uint8_t dock_no = 0;
    std::uint8_t port_no = 0;

    // As one integer in thread events: port_no * 256 + dock_no.
    int Packed() const { return port_no * 256 + dock_no; }
    static PortAddress Unpack(long packed)
    {
        return {static_cast<std::uint8_t>(packed % 256), static_cast<std::uint8_t>((packed / 256) % 256)};
    }

    // "[dock:port] ", the start of every log line about the port.
    wxString LogPrefix() const { return wxString::Format("[%d:%d] ", dock_no, port_no); }

    bool operator==(const PortAddress&) const = default;
};
