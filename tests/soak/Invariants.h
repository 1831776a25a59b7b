#pragma once
// What must hold once a soak phase has gone quiet, checked from the outside:
// the port events the window got, the log, the simulator's world and the
// save folder. Every broken rule is a finding that names the camera, its
// port, its last states, its moves and its log lines.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SoakRecorders.h"
#include "SoakSite.h"

namespace soak {

struct PhaseFacts {
    std::string name;  // "copy", "move"
    bool move_files = false;
    std::filesystem::path save;
    long long started = 0;       // when the engine started (ms)
    std::vector<PortEvent> events;
    std::vector<LogLine> log;
    Json status;                 // the simulator's world once the phase went quiet
};

struct Finding {
    std::string invariant;  // "port", "recording", "manifest", "letter", ...
    std::string camera;     // its name; empty for a finding about no camera
    std::string text;       // one line: what is wrong
    std::string details;    // the camera's report
};

class Judge {
public:
    Judge(const Site& site, const PhaseFacts& facts);

    // Every docked camera is done, or held for a reason the window shows.
    // Accepted holds come back as notes.
    std::vector<Finding> Ports(std::vector<std::string>* notes);
    // No drive letter is held by a camera that will never be collected.
    std::vector<Finding> Letters();
    // Every recording a camera ever had is on it or whole at its place in
    // the save folder (in copy mode: on it, always; a camera done: at the
    // destination too); nothing else is there, no partial file is left.
    // `volumes` is the world with every camera's volume readable.
    std::vector<Finding> Recordings(const Json& volumes);
    // Every run manifest passes `sha256sum -c --strict` in its folder.
    std::vector<Finding> Manifests();

    // The last state each docked camera's port showed, by camera name.
    std::map<std::string, long> LastStates() const;
    std::string CameraReport(int camera) const;

private:
    std::vector<const PortEvent*> StatesAt(Place place, long long from) const;
    std::optional<long> LastState(int camera) const;
    // The lines that say why a port shows 20 or 23, logged for it since the
    // camera was docked there; empty when there are none.
    std::string LoggedCause(int camera, long state) const;
    std::optional<std::string> PortProblem(int camera) const;
    const Json* SimCamera(const std::string& name, const Json& world) const;
    // The manifest that lists a file of the save folder, and the run that
    // wrote it.
    std::string WrittenBy(const std::filesystem::path& file, const std::string& hash) const;

    const Site& site_;
    const PhaseFacts& facts_;
};

// A state's number and name, "16 (MSC at start)".
std::string StateText(long state);

}  // namespace soak
