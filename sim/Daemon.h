#pragma once
// The simulator's daemon: owns the world of one state folder and answers the
// line protocol of platform/sim/SimWire.h on the Unix socket "sim.sock" in
// that folder and on a TCP port of 127.0.0.1 that the system chooses; the
// port is written to "sim.port" in the folder once it is listened on, and the
// file is removed when the daemon stops.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

std::filesystem::path SocketPathFor(const std::filesystem::path& state_dir);
std::filesystem::path PortFilePathFor(const std::filesystem::path& state_dir);
// The port of the daemon serving the folder; empty when none is written.
std::optional<std::uint16_t> ReadPortFile(const std::filesystem::path& state_dir);

// Runs until a "stop" request or SIGTERM/SIGINT. With a scenario the world is
// created afresh from it; otherwise the saved world is loaded, and when there
// is none the fallback scenario is used. Returns the process exit code.
// With exit_with_parent the daemon stops (saving the world) when the process
// that started it ends, so a test that crashes leaves no daemon behind.
// With a usb-redir folder the world's cameras are also USB devices of a
// virtual machine (sim/RedirFrontEnd.h), through sockets in that folder.
int Serve(const std::filesystem::path& state_dir, const std::optional<nlohmann::ordered_json>& scenario,
          const std::optional<nlohmann::ordered_json>& fallback, bool exit_with_parent = false,
          const std::optional<std::filesystem::path>& usb_redir = std::nullopt);

}  // namespace sim
