#pragma once
// Port records as the USB thread makes them, for tests that run the volume
// scanner or a collection without it: at the place the device simulator
// gives a station port (station n on port n of bus 1, camera ports 1 to 4
// behind the hub on its port 1, 5 to 8 behind its port 2).

#include <cstdint>
#include <memory>
#include <optional>

#include "supervision/PortTable.h"

inline UsbLocation StationPortPlace(int dock, int port)
{
    UsbLocation place;
    place.bus = 1;
    place.path_len = 3;
    place.path[0] = static_cast<std::uint8_t>(dock);
    place.path[1] = static_cast<std::uint8_t>(port <= 4 ? 1 : 2);
    place.path[2] = static_cast<std::uint8_t>((port - 1) % 4 + 1);
    return place;
}

// A record of a camera in mass-storage mode (or in `mode`) in `state`, with
// the accepted IDs `ids` (none: a camera that did not pass its check).
inline std::unique_ptr<PortRecord> MakePortRecord(int dock, int port, PortState state,
                                                  std::optional<CameraIds> ids,
                                                  CameraMode mode = CameraMode::Msc,
                                                  WallClock& clock = SystemWallClock())
{
    PortDevice device;
    device.mode = mode;
    auto record = std::make_unique<PortRecord>(
        PortAddress{static_cast<std::uint8_t>(dock), static_cast<std::uint8_t>(port)},
        PortPlace{nullptr, StationPortPlace(dock, port)}, std::move(device), state, clock);
    record->identity = std::move(ids);
    return record;
}
