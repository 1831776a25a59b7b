// The world model: its state file, the places on the bus, cameras leaving
// and returning, their logs, the run-time changes and the status.

#include "sim/World.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "sim/Scenario.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// Log trims each camera's log to this many entries, oldest first. The log goes in full into the
// state file and the status, so this also bounds their size.
constexpr std::size_t kLogLimit = 400;
constexpr std::size_t kLedLimit = 100;

}  // namespace

// ---------------------------------------------------------------------------
// Persistence

World::World(fs::path state_dir) : dir_(std::move(state_dir)) {}

// Builds the whole document that Save writes and that Load hands to FromJson, so a key changed
// here has to change there too. Status takes its timing and bus_faults sections from here as well.
Json World::ToJson() const
{
    Json j;
    j["version"] = 1;
    j["timing"] = {{"leave_ms", timing_.leave_ms},
                   {"msc_return_ms", timing_.msc_return_ms},
                   {"simple_return_ms", timing_.simple_return_ms},
                   {"answer_ms", timing_.answer_ms}};
    // The counter is stored so that numbering goes on after a restart and a new arrival does not
    // get a uid that was handed out before.
    j["next_uid"] = next_uid_;
    j["next_pdo"] = next_pdo_;
    j["bus_faults"] = {{"init_fail", init_fail_.left}, {"list_fail", list_fail_.left}};
    Json hubs = Json::array();
    for (const auto& h : hubs_)
        hubs.push_back({{"name", h.name}, {"kind", h.kind}, {"bus", h.bus}, {"path", h.path},
                        {"vid", h.vid}, {"pid", h.pid}, {"uids", h.uids}, {"plugged", h.plugged}});
    j["hubs"] = hubs;
    Json devices = Json::array();
    for (const auto& d : devices_)
        devices.push_back({{"name", d.name}, {"bus", d.bus}, {"path", d.path}, {"vid", d.vid},
                           {"pid", d.pid}, {"bcd", d.bcd}, {"class", d.device_class}, {"uid", d.uid}});
    j["devices"] = devices;
    Json drives = Json::array();
    for (const auto& d : drives_)
        drives.push_back({{"letter", std::string(1, d.letter)}, {"type", d.type}, {"number", d.number}});
    j["drives"] = drives;
    Json cams = Json::array();
    for (const auto& c : cameras_) {
        Json cj;
        cj["name"] = c.name;
        cj["serial"] = c.serial;
        cj["plugged"] = c.plugged;
        cj["at"] = LocationJson(c.at);
        cj["mode"] = c.mode;
        // These three describe a mode switch in progress. leave_at and return_at are points in
        // time, not remaining delays, and 0 means nothing is scheduled.
        cj["leave_at"] = c.leave_at;
        cj["away"] = c.away;
        cj["return_at"] = c.return_at;
        cj["uid"] = c.uid;
        cj["firmware"] = c.firmware;
        cj["password"] = c.password;
        // Raw bytes need not be valid UTF-8, which JSON text requires, so both blocks are stored
        // as hex.
        cj["basic_info"] = Hex(c.basic.data(), c.basic.size());
        cj["menu_config"] = Hex(c.menu.data(), c.menu.size());
        cj["clock_set"] = c.clock_set;
        cj["clock_set_at"] = c.clock_set_at;
        cj["idtxt_eol"] = c.idtxt_eol;
        Json led = Json::array();
        for (const auto& e : c.led)
            led.push_back({{"at", e.at}, {"mode", e.mode}, {"code", e.code}});
        cj["led"] = led;
        Json log = Json::array();
        for (const auto& e : c.log)
            log.push_back({{"at", e.at}, {"channel", e.channel}, {"command", e.command},
                           {"status", e.status}, {"detail", e.detail}});
        cj["log"] = log;
        cj["faults"] = FaultsJson(c.faults);
        // The camera's own overrides are stored, not the merged result of TimingOf. Storing the
        // merged values would pin the camera to today's world timing.
        cj["timing"] = c.timing;
        // A letter of 0 means the camera has none and is stored as an empty string; converting it
        // directly would give a one-character string holding a NUL.
        cj["letter"] = c.letter ? std::string(1, c.letter) : std::string();
        cj["pdo"] = c.pdo;
        cj["mounted"] = c.mounted;
        cams.push_back(cj);
    }
    j["cameras"] = cams;
    return j;
}

// Returns false and leaves the world as it is when the state file cannot be opened; a file that
// does not parse throws instead. on_mount has to be set before this call, or the volumes that are
// still mounted are not announced.
bool World::Load()
{
    std::ifstream in(StatePath());
    if (!in)
        return false;
    Json j = Json::parse(in);
    FromJson(j);
    // Volumes that were mounted keep their letters; the watcher needs them again.
    for (auto& c : cameras_)
        if (c.mounted && on_mount)
            on_mount(c, VolumePath(c));
    dirty_ = false;
    return true;
}

// Writes the state beside the real file and then renames it into place, so that an interrupted
// write does not leave a half-written state file.
void World::Save()
{
    fs::create_directories(dir_);
    const fs::path tmp = dir_ / "state.json.tmp";
    {
        // The inner block closes the stream before the rename below, since Windows normally
        // refuses to rename a file that is still open.
        std::ofstream out(tmp, std::ios::trunc);
        out << ToJson().dump(1) << "\n";
        // An error seen here throws before the rename, so the previous state file stays in place
        // and dirty_ stays set.
        if (!out)
            throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, StatePath());
    dirty_ = false;
}

// ---------------------------------------------------------------------------
// Bus

std::optional<std::pair<int, std::vector<int>>> World::Resolve(const Location& at)
{
    // Turns a location into a bus number and a chain of ports. Without a hub name the location
    // carries both itself. Whether the hubs on the way are plugged is not checked here; Plug asks
    // BehindUnpluggedHub for that.
    if (at.hub.empty()) {
        if (at.bus <= 0 || at.path.empty())
            return std::nullopt;
        return std::make_pair(at.bus, at.path);
    }
    // Stations come first, by name or number, and other hubs are matched by name only after that.
    // With two stations, the key "2" therefore means the second station even if a plain hub is
    // named "2".
    const Hub* hub = FindStation(at.hub);
    if (!hub) {
        for (const auto& h : hubs_)
            if (h.name == at.hub)
                hub = &h;
    }
    if (!hub)
        return std::nullopt;
    std::vector<int> path = hub->path;
    // A plain hub adds one step to the path, the port itself, from 1 to 7.
    if (hub->kind == "hub") {
        if (at.port < 1 || at.port > 7)
            return std::nullopt;
        path.push_back(at.port);
    } else {
        if (at.port < 1 || at.port > 8)
            return std::nullopt;
        // A station's eight ports sit on two inner hubs of four, so a port adds two steps. Port 4
        // becomes 1, 4 and port 6 becomes 2, 2, because (6 - 1) % 4 + 1 is 2.
        path.push_back(at.port <= 4 ? 1 : 2);
        path.push_back((at.port - 1) % 4 + 1);
    }
    return std::make_pair(hub->bus, path);
}

// Finds a station by name or by its number counted from 1. The pointer refers into hubs_, so it
// does not outlive a change to that vector.
const Hub* World::FindStation(const std::string& key)
{
    std::vector<const Hub*> stations;
    for (const auto& h : hubs_)
        if (h.kind == "station")
            stations.push_back(&h);
    // Numbers follow bus and then port path, not the order in hubs_. Unplugged stations count too,
    // so pulling one does not renumber the others.
    std::sort(stations.begin(), stations.end(), [](const Hub* a, const Hub* b) {
        return std::tie(a->bus, a->path) < std::tie(b->bus, b->path);
    });
    for (const Hub* h : stations)
        if (h->name == key)
            return h;
    // Names were tried first, so a station named "3" wins over the third station. A key that ToInt
    // rejects with an exception ends as not found.
    try {
        int n = ToInt(key);
        if (n >= 1 && static_cast<std::size_t>(n) <= stations.size())
            return stations[static_cast<std::size_t>(n - 1)];
    } catch (...) {
    }
    return nullptr;
}

// A place is behind a hub when the hub's path is the beginning of its own: hub 1, 2 covers 1, 2, 4
// but not 1, 3. The length check has to come before std::equal, which reads as many elements from
// path as the hub's path has.
bool World::BehindUnpluggedHub(int bus, const std::vector<int>& path) const
{
    for (const auto& h : hubs_)
        if (!h.plugged && h.bus == bus && path.size() >= h.path.size() &&
            std::equal(h.path.begin(), h.path.end(), path.begin()))
            return true;
    return false;
}

// A uid of 0 marks a camera that has left the bus, so it is refused as a key; otherwise it could
// match a camera without a uid.
Camera* World::CameraByUid(std::uint64_t uid)
{
    for (auto& c : cameras_)
        if (c.OnBus() && c.uid == uid && uid)
            return &c;
    return nullptr;
}

// Accepts a camera's name or a place written as hub:port, so "1:3" is the camera on port 3 of the
// first station. Names are tried first, so a name containing a colon still works.
Camera* World::FindCamera(const std::string& key)
{
    for (auto& c : cameras_)
        if (c.name == key)
            return &c;
    std::size_t colon = key.find(':');
    if (colon == std::string::npos)
        return nullptr;
    Location at;
    at.hub = key.substr(0, colon);
    try {
        at.port = ToInt(key.substr(colon + 1));
    } catch (...) {
        return nullptr;
    }
    auto where = Resolve(at);
    if (!where)
        return nullptr;
    // Comparing resolved places also finds a camera that was placed by bus and path. The test is
    // on plugged, so a camera that is away during a mode switch is still found at its port.
    for (auto& c : cameras_)
        if (c.plugged && Resolve(c.at) == where)
            return &c;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The cameras' logs

void World::Log(Camera& c, const std::string& channel, const std::string& command, int status,
                const std::string& detail)
{
    c.log.push_back({NowMs(), channel, command, status, detail});
    if (c.log.size() > kLogLimit)
        c.log.erase(c.log.begin(), c.log.begin() + static_cast<long>(c.log.size() - kLogLimit));
    dirty_ = true;
}
void World::AddLed(Camera& c, const std::string& mode, int code)
{
    // Entries come one at a time, so dropping the oldest one is enough to hold the limit.
    c.led.push_back({NowMs(), mode, code});
    if (c.led.size() > kLedLimit)
        c.led.erase(c.led.begin());
}

// ---------------------------------------------------------------------------
// Mode changes

void World::Advance(Ms now)
{
    // Drives the mode switches. When leave_at is due the camera leaves and its return is
    // scheduled; when return_at is due it arrives in the new mode. With a delay of 0 both steps
    // happen in the same call, because the second test follows the first.
    for (auto& c : cameras_) {
        if (c.plugged && c.leave_at && now >= c.leave_at) {
            c.leave_at = 0;
            // Leave has to run before the mode flips, because it logs the mode the camera is
            // leaving.
            Leave(c);
            c.away = true;
            c.mode = c.mode == "simple" ? "msc" : "simple";
            const Timing timing = TimingOf(c);
            // The mode is already the new one here, so a camera switching to msc waits
            // msc_return_ms.
            const int delay = c.mode == "msc" ? timing.msc_return_ms : timing.simple_return_ms;
            // Leaving at 10000 with a delay of 3000 gives a return at 13000. With the no_return
            // fault it stays 0 while away is set, so the camera stays off the bus until it is
            // plugged again.
            c.return_at = c.faults.no_return ? 0 : now + delay;
            dirty_ = true;
        }
        if (c.plugged && c.away && c.return_at && now >= c.return_at) {
            c.away = false;
            c.return_at = 0;
            Arrive(c);
            dirty_ = true;
        }
        if (c.OnBus() && c.mode == "msc" && !c.mounted)
            Mount(c);  // waits for a free letter
    }
}

// Each arrival gets a fresh uid, so a uid from before the switch no longer finds the camera.
// Authentication and prepared answers are dropped, so a host has to start over. Plug and Advance
// clear away before calling this.
void World::Arrive(Camera& c)
{
    c.uid = next_uid_++;
    c.authed = false;
    c.answer_ready = false;
    c.msc_authed = false;
    c.scsi_reply_ready = false;
    Log(c, "bus", "arrive", 1, c.mode);
    if (c.mode == "msc")
        Mount(c);
    dirty_ = true;
}

// Takes the camera off the bus but leaves plugged, away and mode to the caller: Advance marks it
// away and flips the mode, Unplug clears plugged.
void World::Leave(Camera& c)
{
    Unmount(c);
    Log(c, "bus", "leave", 1, c.mode);
    c.uid = 0;
    c.pdo.clear();
    c.authed = false;
    c.answer_ready = false;
    dirty_ = true;
}

// ---------------------------------------------------------------------------
// Run-time changes

std::string World::Plug(const std::string& camera, const Location* at, const std::string& mode)
{
    // Moves or connects a camera and returns an empty string on success, otherwise the reason. The
    // place is checked completely before the camera is unplugged, so a refused place leaves it
    // where it was.
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    // Without a location the camera goes back to its last place, which Unplug leaves in c->at.
    Location where = at ? *at : c->at;
    auto spot = Resolve(where);
    if (!spot)
        return "no such place on the bus";
    if (BehindUnpluggedHub(spot->first, spot->second))
        return "that place is behind a disconnected hub";
    // Places are compared resolved, because one port can be written in several ways. The camera
    // itself is skipped so that it can be plugged again where it already sits.
    for (const auto& other : cameras_)
        if (&other != c && other.plugged && Resolve(other.at) == spot)
            return "camera " + other.name + " already sits there";
    // Unplug also completes an accepted mode switch, so with an empty mode argument the camera can
    // come up in the mode it was about to enter.
    if (c->plugged)
        Unplug(c->name, "moved");
    c->at = where;
    if (!mode.empty()) {
        if (mode != "simple" && mode != "msc")
            return "mode must be simple or msc";
        c->mode = mode;
    }
    c->plugged = true;
    c->away = false;
    c->leave_at = 0;
    c->return_at = 0;
    Arrive(*c);
    return {};
}

std::string World::Unplug(const std::string& camera, const std::string& why)
{
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    // Unplugging a camera that is already out counts as success and adds no log entry.
    if (!c->plugged)
        return {};
    // A pending leave_at means Advance has not flipped the mode yet. A camera that is already away
    // was flipped there and has leave_at 0, so it is not flipped twice.
    if (c->leave_at) {
        // A switch it had accepted completes inside the camera.
        c->mode = c->mode == "simple" ? "msc" : "simple";
        c->leave_at = 0;
    }
    if (c->OnBus())
        Leave(*c);
    c->plugged = false;
    c->away = false;
    c->return_at = 0;
    Log(*c, "bus", why, 1, "");
    return {};
}

std::string World::Change(const std::string& camera, const std::vector<std::pair<std::string, std::string>>& changes)
{
    // Applies the changes one by one in the given order, so a later entry for the same byte wins.
    // Exceptions become the returned error text; an empty string means success.
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    try {
        // Set by changes that can affect the id file, which is then written once after the loop
        // instead of after each entry.
        bool ids = false;
        for (const auto& [key, value] : changes) {
            if (key == "firmware") {
                c->firmware = static_cast<std::uint16_t>(ToInt(value));
                if (c->OnBus() && c->mode == "simple")
                    c->uid = next_uid_++;  // the new firmware enumerates as a new device
            } else if (key == "camera_id") {
                PutCameraId(c->basic, Unescape(value));
                ids = true;
            } else if (key == "user_id") {
                PutUserId(c->basic, Unescape(value));
                ids = true;
            } else if (key == "camera_id_hex" || key == "user_id_hex") {
                Bytes raw = BytesFromHex(value);
                // Building the string from iterators keeps zero bytes, where a C string would end
                // at the first one.
                std::string s(raw.begin(), raw.end());
                if (key == "camera_id_hex")
                    PutCameraId(c->basic, s);
                else
                    PutUserId(c->basic, s);
                ids = true;
            } else if (key == "password") {
                c->password = value;
            } else if (key == "basic_info") {
                if (!FromHex(value, c->basic))
                    return "basic_info must be 94 bytes of hex";
                ids = true;
            } else if (key == "menu_config") {
                if (!FromHex(value, c->menu))
                    return "menu_config must be 51 bytes of hex";
            } else if (key.rfind("setting.", 0) == 0) {
                // A setting position is an index into kSettingByte, which gives the byte in the
                // menu block: "setting.3" changes menu[kSettingByte[3]]. "menu.3" below addresses
                // byte 3 directly.
                int pos = ToInt(key.substr(8));
                if (pos < 0 || pos > 10)
                    return "setting positions are 0 to 10";
                c->menu[static_cast<std::size_t>(kSettingByte[pos])] = static_cast<std::uint8_t>(ToInt(value));
            } else if (key.rfind("menu.", 0) == 0) {
                int pos = ToInt(key.substr(5));
                if (pos < 0 || pos > 50)
                    return "MenuConfig bytes are 0 to 50";
                c->menu[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(ToInt(value));
            } else if (key.rfind("basic.", 0) == 0) {
                int pos = ToInt(key.substr(6));
                if (pos < 0 || pos > 93)
                    return "BasicInfo bytes are 0 to 93";
                c->basic[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(ToInt(value));
                ids = true;
            } else if (key == "settings") {
                // Takes up to eleven comma-separated values in setting order. For "1,0,2" the
                // items start at 0, 2 and 4; the last one ends at the text's length 5, pos becomes
                // 6 and the loop stops. Settings 3 to 10 keep their values.
                std::size_t pos = 0;
                for (int i = 0; i < 11 && pos <= value.size(); ++i) {
                    std::size_t comma = value.find(',', pos);
                    if (comma == std::string::npos)
                        comma = value.size();
                    c->menu[static_cast<std::size_t>(kSettingByte[i])] =
                        static_cast<std::uint8_t>(ToInt(value.substr(pos, comma - pos)));
                    pos = comma + 1;
                }
            } else if (key == "eol") {
                // Any value other than "lf" selects CRLF.
                c->idtxt_eol = value == "lf" ? "\n" : "\r\n";
                ids = true;
            } else {
                return "unknown change: " + key;
            }
            Log(*c, "sim", "change", 1, key + "=" + Printable(value));
        }
        if (ids)
            WriteIdFile(*c);
        dirty_ = true;
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string World::SetFault(const std::string& camera, const std::string& fault, const Json& value)
{
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    try {
        // A fault or value that ApplyFault rejects by throwing is returned as text, before
        // anything is logged or announced.
        ApplyFault(c->faults, fault, value);
    } catch (const std::exception& e) {
        return e.what();
    }
    if (fault == "idtxt")
        WriteIdFile(*c);
    // A mounted volume is announced again so that the receiver sees the camera's current faults.
    // on_mount must therefore cope with several calls for one mount.
    if (c->mounted && on_mount && (fault == "read_rate" || fault == "vanish"))
        on_mount(*c, VolumePath(*c));
    Log(*c, "sim", "fault", 1, fault + "=" + value.dump());
    dirty_ = true;
    return {};
}

std::string World::ClearFault(const std::string& camera, const std::string& fault)
{
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    // The sim:: prefix is needed because the plain name would find this member function instead of
    // the free one. An empty fault name stands for all faults.
    if (!sim::ClearFault(c->faults, fault))
        return "unknown fault: " + fault;
    // The cleared fault may be one that shapes the id file or the mounted volume, and an empty
    // name can cover several, so both are refreshed without checking which it was.
    WriteIdFile(*c);
    if (c->mounted && on_mount)
        on_mount(*c, VolumePath(*c));
    Log(*c, "sim", "clear", 1, fault.empty() ? "all" : fault);
    dirty_ = true;
    return {};
}

std::string World::PlugHub(const std::string& hub, bool plugged)
{
    Hub* h = nullptr;
    for (auto& candidate : hubs_)
        if (candidate.name == hub)
            h = &candidate;
    // Falls back to the station number when no hub has that name. The cast removes the const that
    // FindStation adds; the hub itself is an element of this world's hubs_.
    if (!h)
        if (const Hub* station = FindStation(hub))
            h = const_cast<Hub*>(station);
    if (!h)
        return "no hub " + hub;
    // Returning early when nothing changes keeps the hub's uids, so a repeated call does not look
    // like a new enumeration.
    if (h->plugged == plugged)
        return {};
    if (!plugged) {
        // The cameras below go with it; they stay out when the hub returns.
        for (auto& c : cameras_) {
            if (!c.plugged)
                continue;
            auto where = Resolve(c.at);
            // Only places strictly below the hub count, on the same bus: for hub 1, 2 that
            // includes 1, 2, 4 but not 1, 2 itself.
            if (where && where->first == h->bus && where->second.size() > h->path.size() &&
                std::equal(h->path.begin(), h->path.end(), where->second.begin()))
                Unplug(c.name, "hub " + h->name + " disconnected");
        }
    }
    h->plugged = plugged;
    for (auto& uid : h->uids)
        uid = next_uid_++;  // a hub that returns is enumerated anew
    dirty_ = true;
    return {};
}

std::string World::SetTiming(const std::string& key, int value)
{
    // Sets the world's timing, where 0 is allowed. A camera's own override still wins in TimingOf,
    // and a leave_at or return_at already scheduled keeps its time.
    if (value < 0)
        return "times are not negative";
    if (key == "leave_ms")
        timing_.leave_ms = value;
    else if (key == "msc_return_ms")
        timing_.msc_return_ms = value;
    else if (key == "simple_return_ms")
        timing_.simple_return_ms = value;
    else if (key == "answer_ms")
        timing_.answer_ms = value;
    else
        return "unknown timing: " + key;
    dirty_ = true;
    return {};
}

// Merges key by key: each value comes from the camera's overrides if present, otherwise from the
// world. A camera that overrides only leave_ms still follows later changes to the other three.
// c.timing has to be a JSON object, since value() throws on other types.
Timing World::TimingOf(const Camera& c) const
{
    Timing t = timing_;
    t.leave_ms = c.timing.value("leave_ms", t.leave_ms);
    t.msc_return_ms = c.timing.value("msc_return_ms", t.msc_return_ms);
    t.simple_return_ms = c.timing.value("simple_return_ms", t.simple_return_ms);
    t.answer_ms = c.timing.value("answer_ms", t.answer_ms);
    return t;
}

// The camera pointers refer into cameras_, so the list must not be kept across a change to that
// vector.
std::vector<std::pair<const Camera*, fs::path>> World::Mounts() const
{
    std::vector<std::pair<const Camera*, fs::path>> mounts;
    for (const auto& c : cameras_)
        if (c.mounted)
            mounts.emplace_back(&c, VolumePath(c));
    return mounts;
}

// ---------------------------------------------------------------------------
// Status

Json World::Status()
{
    // One reading of the clock serves all cameras, so their countdowns are comparable.
    const Ms now = NowMs();
    Json j;
    j["state_dir"] = dir_.string();
    const Json saved = ToJson();
    j["timing"] = saved["timing"];
    j["bus_faults"] = saved["bus_faults"];
    Json bus = Json::array();
    for (const auto& e : UsbList()) {
        char id[16];
        std::snprintf(id, sizeof(id), "%04x:%04x", e.vid, e.pid);
        bus.push_back({{"bus", e.bus}, {"path", PathText(e.path)}, {"id", id}, {"bcd", e.bcd}, {"uid", e.uid}});
    }
    j["usb"] = bus;
    Json stations = Json::array();
    for (const auto& h : hubs_)
        stations.push_back({{"name", h.name}, {"kind", h.kind}, {"bus", h.bus}, {"path", PathText(h.path)},
                            {"plugged", h.plugged}});
    j["hubs"] = stations;
    Json drives = Json::array();
    // Each letter is looked up through DriveAt instead of copying drives_, and letters without a
    // drive are left out.
    for (char l = 'A'; l <= 'Z'; ++l)
        if (auto d = DriveAt(l))
            drives.push_back({{"letter", std::string(1, l)}, {"type", d->type}, {"device", d->device},
                              {"root", d->root.string()}});
    j["drives"] = drives;
    Json cams = Json::array();
    for (auto& c : cameras_) {
        Json cj;
        cj["name"] = c.name;
        cj["serial"] = c.serial;
        cj["plugged"] = c.plugged;
        cj["at"] = LocationJson(c.at);
        // A camera whose location does not resolve has no bus or path in the status. An unplugged
        // one still shows its last place.
        if (auto where = Resolve(c.at)) {
            cj["bus"] = where->first;
            cj["path"] = PathText(where->second);
        }
        cj["on_bus"] = c.OnBus();
        // While the camera is away, c.mode already holds the mode it will return in.
        cj["mode"] = !c.plugged ? "unplugged" : c.away ? "switching to " + c.mode : c.mode;
        // A time that is due but not yet handled by Advance shows as 0 instead of a negative
        // number.
        if (c.leave_at)
            cj["leaving_in_ms"] = std::max<Ms>(0, c.leave_at - now);
        // The value -1 reports a camera that is away with no return scheduled, as under the
        // no_return fault.
        if (c.away)
            cj["returning_in_ms"] = c.return_at ? std::max<Ms>(0, c.return_at - now) : -1;
        char fw[8];
        std::snprintf(fw, sizeof(fw), "0x%04X", c.firmware);
        cj["firmware"] = fw;
        cj["camera_id"] = Printable(CameraIdOf(c.basic));
        cj["user_id"] = Printable(UserIdOf(c.basic));
        cj["password"] = c.password;
        Json settings = Json::array();
        // Listed in kSettingByte order, so the index here matches the position in Change's
        // "setting." keys.
        for (int pos : kSettingByte)
            settings.push_back(static_cast<int>(c.menu[static_cast<std::size_t>(pos)]));
        cj["settings"] = settings;
        cj["basic_info"] = Hex(c.basic.data(), c.basic.size());
        cj["menu_config"] = Hex(c.menu.data(), c.menu.size());
        cj["clock_set"] = c.clock_set;
        cj["clock"] = ClockNow(c.clock_set, c.clock_set_at, now);
        Json led = Json::array();
        for (const auto& e : c.led) {
            char code[8];
            std::snprintf(code, sizeof(code), "0x%02X", e.code);
            led.push_back({{"at", TimeText(e.at)}, {"mode", e.mode}, {"code", code}});
        }
        cj["led"] = led;
        Json log = Json::array();
        for (const auto& e : c.log)
            log.push_back({{"at", TimeText(e.at)}, {"channel", e.channel}, {"command", e.command},
                           {"status", e.status}, {"detail", e.detail}});
        cj["commands"] = log;
        cj["letter"] = c.letter ? std::string(1, c.letter) : std::string();
        cj["volume"] = VolumePath(c).string();
        // The files are listed whether or not the volume is mounted.
        cj["files"] = VolumeFiles(VolumePath(c));
        cj["faults"] = FaultsJson(c.faults);
        // The status shows the merged timing in effect for this camera, while the state file holds
        // its overrides alone.
        const Timing timing = TimingOf(c);
        cj["timing"] = {{"leave_ms", timing.leave_ms},
                        {"msc_return_ms", timing.msc_return_ms},
                        {"simple_return_ms", timing.simple_return_ms},
                        {"answer_ms", timing.answer_ms}};
        cams.push_back(cj);
    }
    j["cameras"] = cams;
    return j;
}

}  // namespace sim
