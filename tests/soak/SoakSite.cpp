/*
 * Keeps the soak's own record of every camera, its docking, recordings and journal, in step with
 * the simulator. The constructor invents the starting world and Scenario turns it into the
 * simulator's JSON. After that, plugging, unplugging and adding a recording each ask the simulator
 * first and change the record only when the answer is "ok"; a refusal just goes to the journal.
 * Expected hashes are computed here from generated content, so files can later be compared without
 * asking the simulator.
 */
#include "SoakSite.h"

#include <cstdio>
#include <fstream>
#include <span>

#include "SimHarness.h"
#include "SoakRecorders.h"
#include "collection/Sha256.h"
#include "sim/Volumes.h"

namespace soak {

namespace {

std::string StationName(int dock)
{
    return "dock" + std::to_string(dock);
}

std::string Sha256Of(std::span<const std::byte> bytes)
{
    Sha256 hash;
    hash.Update(bytes);
    return HexText(hash.Finish());
}

}  // namespace

// The content depends on serial, path and size alone, so the expected hash is known without
// reading the camera. The path must be spelled exactly as the simulator gets it.
std::string GeneratedSha256(const std::string& serial, const std::string& path, std::uint64_t size)
{
    const sim::Bytes content = sim::GeneratedContent(serial + "/" + path, size);
    return Sha256Of(std::as_bytes(std::span(content)));
}

// Returns an empty string when the file can't be opened or a read fails badly; an empty file still
// yields a real hash.
std::string FileSha256(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail bit, yet its bytes count, hence
        // gcount(): 150000 bytes arrive as 65536, 65536 and 18928.
        hash.Update(std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(in.gcount()))));
    }
    return in.bad() ? std::string() : HexText(hash.Finish());
}

Site::Site(std::mt19937& rng)
{
    std::uniform_int_distribution<std::uint64_t> size(40000, 110000);
    for (int i = 0; i < kCameras; ++i) {
        SoakCamera c;
        char text[16];
        std::snprintf(text, sizeof text, "c%02d", i + 1);
        c.name = text;
        c.serial = "SN-" + c.name;
        std::snprintf(text, sizeof text, "%05d", 10001 + i);
        c.camera_id = text;
        std::snprintf(text, sizeof text, "U%05d", i + 1);
        c.user_id = text;
        // Fills one station after another, both numbers from 1: with 8 ports per station, i = 9
        // would land at dock 2, port 2.
        c.at = {1 + i / kPortsPerStation, 1 + i % kPortsPerStation};
        // An end of -1 marks a docking still open; Plug or Unplug fills it in later.
        c.dockings.push_back({c.at, 0, -1, "docked at the start"});
        for (const char* path : {"DCIM/100MEDIA/A0001.MP4", "DCIM/100MEDIA/A0002.MP4", "DCIM/101MEDIA/A0003.MP4"}) {
            // Sizes are drawn in a fixed camera and path order, so an equally seeded generator
            // gives the same world again.
            const std::uint64_t bytes = size(rng);
            c.recordings[path] = {bytes, GeneratedSha256(c.serial, path, bytes)};
        }
        cameras.push_back(std::move(c));
    }
}

// Describes places and recordings as they stand at the call, with every camera's reads limited to
// read_bps. Station names must match those Plug sends, so both come from StationName.
Json Site::Scenario(int read_bps) const
{
    Json hubs = Json::array();
    for (int s = 1; s <= kStations; ++s)
        hubs.push_back({{"name", StationName(s)}, {"kind", "station"}, {"bus", 1}, {"path", {s}}});
    Json list = Json::array();
    for (const SoakCamera& c : cameras) {
        Json files = Json::array();
        for (const auto& [path, recording] : c.recordings)
            files.push_back({{"path", path}, {"size", recording.size}});
        list.push_back({{"name", c.name},
                        {"serial", c.serial},
                        {"at", {{"dock", StationName(c.at.dock)}, {"port", c.at.port}}},
                        {"mode", "simple"},
                        {"firmware", "0x0102"},
                        {"camera_id", c.camera_id},
                        {"user_id", c.user_id},
                        {"idtxt_eol", "crlf"},
                        {"files", files},
                        {"faults", {{"read_rate", {{"bps", read_bps}}}}}});
    }
    return {{"hubs", hubs}, {"drives", Json::array({{{"letter", "C"}, {"type", "fixed"}}})}, {"cameras", list}};
}

void Site::Note(int camera, const std::string& line)
{
    cameras[static_cast<std::size_t>(camera)].journal.push_back(Seconds(NowMs()) + "  " + line);
}

// Also moves a camera that is still docked, without an Unplug in between. An empty mode is left
// out of the request, and the mode the camera really arrived in is then asked from the simulator.
bool Site::Plug(int camera, Place at, const std::string& mode, const std::string& why)
{
    SoakCamera& c = cameras[static_cast<std::size_t>(camera)];
    std::vector<std::pair<std::string, std::string>> fields = {
        {"cam", c.name}, {"dock", StationName(at.dock)}, {"port", std::to_string(at.port)}};
    if (!mode.empty())
        fields.emplace_back("mode", mode);
    // Taken before the request, so nothing the plug sets off can be stamped earlier than the
    // docking it belongs to.
    const long long when = NowMs();
    const std::string answer = simtest::Daemon::Get().Request("plug", fields);
    // Built before the record changes, while c.at still names the port the camera comes from.
    const std::string line = why + ": plug at " + at.Text() + (mode.empty() ? "" : " mode=" + mode) +
                             (c.docked ? " (from " + c.at.Text() + ")" : "");
    if (answer != "ok") {
        Note(camera, line + " refused: " + answer);
        return false;
    }
    // On a direct move the old docking ends at the moment the new one starts: a plug at 5000 ms
    // gives until = 5000 and a new entry from 5000.
    if (c.docked)
        c.dockings.back().until = when;
    c.docked = true;
    c.at = at;
    c.docked_at = when;
    c.msc_at_start = false;
    c.arrived_mode = ModeOf(camera);
    c.dockings.push_back({at, when, -1, why + ", arrived in " + c.arrived_mode + " mode"});
    Note(camera, line + ", arrived in " + c.arrived_mode + " mode");
    return true;
}

bool Site::Unplug(int camera, const std::string& why, bool returning)
{
    SoakCamera& c = cameras[static_cast<std::size_t>(camera)];
    const std::string answer = simtest::Daemon::Get().Request("unplug", {{"cam", c.name}});
    if (answer != "ok") {
        Note(camera, why + ": unplug from " + c.at.Text() + " refused: " + answer);
        return false;
    }
    // c.at keeps the last port, so a place means something only together with docked, as At()
    // checks.
    c.docked = false;
    c.msc_at_start = false;
    // Remembered for the time the camera is out: AddRecording copies it into each recording made
    // then.
    c.taken_while_returning = returning;
    // Read after the answer, so the docking also covers the time the unplug request took.
    c.dockings.back().until = NowMs();
    Note(camera, why + ": unplugged from " + c.at.Text());
    return true;
}

bool Site::AddRecording(int camera, std::mt19937& rng)
{
    SoakCamera& c = cameras[static_cast<std::size_t>(camera)];
    char path[64];
    // The counter moves on even if the simulator refuses, so a path is never tried twice: after a
    // refused B0003 comes B0004.
    std::snprintf(path, sizeof path, "DCIM/102MEDIA/B%04d.MP4", ++c.added);
    const std::uint64_t size = std::uniform_int_distribution<std::uint64_t>(20000, 60000)(rng);
    const std::string answer = simtest::Daemon::Get().Request(
        "file_add", {{"cam", c.name}, {"path", path}, {"size", std::to_string(size)}});
    if (answer != "ok") {
        Note(camera, std::string("recording ") + path + " not added: " + answer);
        return false;
    }
    c.recordings[path] = {size, GeneratedSha256(c.serial, path, size), c.taken_while_returning};
    Note(camera, std::string("recording added while out: ") + path + " (" + std::to_string(size) + " bytes)");
    return true;
}

// Asks the simulator afresh each time; "?" means its answer held no mode.
std::string Site::ModeOf(int camera)
{
    const Json c = simtest::Daemon::Get().Camera(cameras[static_cast<std::size_t>(camera)].name);
    return c.contains("mode") ? c["mode"].get<std::string>() : std::string("?");
}

std::optional<int> Site::At(Place place) const
{
    for (std::size_t i = 0; i < cameras.size(); ++i)
        if (cameras[i].docked && cameras[i].at == place)
            return static_cast<int>(i);
    return std::nullopt;
}

// A port counts as free when no docked camera is recorded there and it isn't reserved; the
// simulator isn't asked. Ports come in dock order, then port order.
std::vector<Place> Site::FreePorts() const
{
    std::vector<Place> free;
    for (int dock = 1; dock <= kStations; ++dock)
        for (int port = 1; port <= kPortsPerStation; ++port)
            if (!At({dock, port}) && !reserved_.count({dock, port}))
                free.push_back({dock, port});
    return free;
}

int Site::OutCount() const
{
    int out = 0;
    for (const SoakCamera& c : cameras)
        out += c.docked ? 0 : 1;
    return out;
}

// Call it as the engine starts. The mark belongs to the current docking only, since Plug and
// Unplug both clear it; cameras that are out are passed over.
void Site::MarkMscAtStart()
{
    const Json status = simtest::Daemon::Get().Status();
    for (const Json& s : status["cameras"])
        for (SoakCamera& c : cameras)
            if (c.name == s["name"] && c.docked) {
                c.msc_at_start = s["mode"] == "msc";
                if (c.msc_at_start)
                    c.journal.push_back(Seconds(NowMs()) + "  in mass-storage mode at " + c.at.Text() +
                                        " when the engine starts");
            }
}

}  // namespace soak
