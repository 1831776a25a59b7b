#pragma once
// A busy site on the device simulator: four docking stations with 32 camera
// ports, 32 cameras with unique IDs and a few small recordings each, and
// what the churn does to them. The site knows where every camera is (it is
// the only one that moves them), every recording each camera has had, and
// keeps a journal per camera of what was done to it and when.

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace soak {

using Json = nlohmann::ordered_json;

inline constexpr int kStations = 4;
inline constexpr int kPortsPerStation = 8;
inline constexpr int kCameras = kStations * kPortsPerStation;

struct Place {
    int dock = 0, port = 0;
    bool operator==(const Place&) const = default;
    auto operator<=>(const Place&) const = default;
    std::string Text() const { return std::to_string(dock) + ":" + std::to_string(port); }
};

struct Recording {
    std::uint64_t size = 0;
    std::string sha256;  // of the bytes the simulator generates for it
    // Made while the camera was out after being taken away on its way back
    // to simple mode (its port showing 24): docked again at that port in
    // time, it cannot be told from the camera coming back from its restart,
    // and its port shows it done with this recording still on it.
    bool while_returning = false;
};

// One stay of a camera at a port.
struct Docking {
    Place at;
    long long from = 0;
    long long until = -1;  // still there
    std::string how;       // the move that docked it, and the mode it arrived in
};

struct SoakCamera {
    std::string name, serial, camera_id, user_id;
    bool docked = true;
    Place at;                      // where it is docked, or was last
    long long docked_at = 0;       // its latest docking (ms)
    std::vector<Docking> dockings;
    std::string arrived_mode;      // the mode it arrived in then, as the simulator tells
    bool msc_at_start = false;     // in mass-storage mode when the engine started, not moved since
    bool busy = false;             // a move under way holds it (it is out, or due back)
    bool taken_while_returning = false;  // its last departure was while its port showed 24
    std::map<std::string, Recording> recordings;  // every recording it has had, by path on its volume
    std::vector<std::string> journal;
    int added = 0;                 // recordings added so far
};

class Site {
public:
    // The cameras with their recordings drawn from the generator.
    explicit Site(std::mt19937& rng);

    // The world at the start: every camera docked at its home port in
    // simple mode, reads limited to `read_bps` per camera.
    Json Scenario(int read_bps) const;

    // Docks the camera at the place ("" keeps the mode it is in); logs
    // `why` in its journal. A camera still docked is moved (out and in at
    // once). False, with a journal line, when the simulator refuses.
    bool Plug(int camera, Place at, const std::string& mode, const std::string& why);
    // `returning`: its port showed it on its way back to simple mode.
    bool Unplug(int camera, const std::string& why, bool returning = false);
    // A new recording on the camera's volume (the camera is out).
    bool AddRecording(int camera, std::mt19937& rng);
    // The mode the simulator shows for the camera ("simple", "msc",
    // "switching to msc", "unplugged").
    std::string ModeOf(int camera);

    void Note(int camera, const std::string& line);

    // The camera docked at the place, if any.
    std::optional<int> At(Place place) const;
    // Ports without a camera and not kept for a camera due back there.
    std::vector<Place> FreePorts() const;
    void Reserve(Place place) { reserved_.insert(place); }
    void Release(Place place) { reserved_.erase(place); }
    int OutCount() const;

    // Marks the cameras in mass-storage mode now as found so at the start.
    void MarkMscAtStart();

    std::vector<SoakCamera> cameras;

private:
    std::set<Place> reserved_;
};

// SHA-256 (lower-case hex) of the bytes the simulator generates for a file.
std::string GeneratedSha256(const std::string& serial, const std::string& path, std::uint64_t size);

// SHA-256 (lower-case hex) of a file; empty when it cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace soak
