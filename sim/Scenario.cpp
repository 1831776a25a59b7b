/*
 * Builds the world from JSON, for a new scenario and for a saved state alike. FromJson replaces
 * the world's contents, passing each entry to a parser that checks it, and throws on bad input.
 * CreateFrom adds what only a new world needs: it clears the old folders, generates the cameras'
 * files and puts the plugged cameras on the bus. AddCamera tries the enlarged world in a second
 * World object first, then adds the camera to this one and returns errors as text.
 */
#include "sim/Scenario.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

namespace sim {

namespace fs = std::filesystem;

namespace {

// Names of hubs, devices and cameras share one name space.
class Names {
public:
    // Generated names pass through here as well, so a hub that a scenario calls "cam1" clashes
    // with a first camera that has no name.
    void Take(const std::string& name)
    {
        if (!ValidName(name) || !taken_.insert(name).second)
            throw std::runtime_error("names must be unique and made of letters, digits, '-' and '_': " + name);
    }

private:
    std::set<std::string> taken_;
};

Timing TimingFrom(const Json& t)
{
    Timing timing;
    // A field that is absent keeps the value the Timing struct starts with.
    timing.leave_ms = t.value("leave_ms", timing.leave_ms);
    timing.msc_return_ms = t.value("msc_return_ms", timing.msc_return_ms);
    timing.simple_return_ms = t.value("simple_return_ms", timing.simple_return_ms);
    timing.answer_ms = t.value("answer_ms", timing.answer_ms);
    return timing;
}

Hub HubFrom(const Json& hj, std::size_t number, Names& names, std::uint64_t& next_uid)
{
    Hub h;
    // The number is the entry's place in the list counted from 1, so a third hub without a name is
    // "hub3".
    h.name = hj.value("name", std::string("hub") + std::to_string(number));
    names.Take(h.name);
    h.kind = hj.value("kind", std::string("station"));
    if (h.kind != "station" && h.kind != "single" && h.kind != "hub")
        throw std::runtime_error("hub kind must be station, single or hub: " + h.kind);
    h.bus = hj.contains("bus") ? ToInt(hj["bus"]) : 1;
    h.path = PathFrom(hj.value("path", Json::array()));
    // An empty path would mean the root hub itself, where nothing can be put.
    if (h.path.empty())
        throw std::runtime_error("hub " + h.name + " needs a path below the root hub");
    if (h.kind == "hub") {
        // Only the kind "hub" takes its ids from the JSON; for the other kinds given ids are
        // ignored.
        h.vid = static_cast<std::uint16_t>(hj.contains("vid") ? ToInt(hj["vid"]) : 0x05E3);
        h.pid = static_cast<std::uint16_t>(hj.contains("pid") ? ToInt(hj["pid"]) : 0x0608);
    }
    if (hj.contains("uids"))
        h.uids = hj["uids"].get<std::vector<std::uint64_t>>();
    h.plugged = hj.value("plugged", true);
    // Uids from a saved state are kept and only the missing ones are drawn. A station with one uid
    // and next_uid at 1000 gets 1000 and 1001 added, and the counter stands at 1002.
    std::size_t need = h.kind == "station" ? 3 : h.kind == "single" ? 2 : 1;
    while (h.uids.size() < need)
        h.uids.push_back(next_uid++);
    return h;
}

Device DeviceFrom(const Json& dj, std::size_t number, Names& names, std::uint64_t& next_uid)
{
    Device d;
    d.name = dj.value("name", std::string("device") + std::to_string(number));
    names.Take(d.name);
    d.bus = dj.contains("bus") ? ToInt(dj["bus"]) : 1;
    d.path = PathFrom(dj.value("path", Json::array()));
    d.vid = static_cast<std::uint16_t>(ToInt(dj.value("vid", Json(0))));
    d.pid = static_cast<std::uint16_t>(ToInt(dj.value("pid", Json(0))));
    d.bcd = static_cast<std::uint16_t>(ToInt(dj.value("bcd", Json(0x0100))));
    d.device_class = static_cast<std::uint8_t>(ToInt(dj.value("class", Json(0))));
    d.uid = dj.value("uid", std::uint64_t{0});
    // Zero means that no uid was given, so a device cannot ask for uid 0.
    if (!d.uid)
        d.uid = next_uid++;
    return d;
}

// Drives without a number get the next one after the highest so far.
Drive DriveFrom(const Json& dj, int& next_number)
{
    Drive d;
    std::string letter = dj.value("letter", std::string());
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')
        throw std::runtime_error("a drive letter is one of A to Z: " + letter);
    d.letter = letter[0];
    d.type = dj.value("type", std::string("fixed"));
    // Three drives with no number, number 5 and no number become 1, 5 and 6. A given number below
    // the counter still moves the counter on by one, so gaps can arise but a generated number
    // never repeats an earlier one.
    d.number = dj.value("number", next_number);
    next_number = std::max(next_number, d.number) + 1;
    return d;
}

Camera CameraFrom(const Json& cj, std::size_t number, Names& names)
{
    Camera c;
    c.name = cj.value("name", std::string("cam") + std::to_string(number));
    names.Take(c.name);
    // The third camera gets "AMB0000000003" unless it names its own serial.
    char serial[32];
    std::snprintf(serial, sizeof(serial), "AMB%010zu", number);
    c.serial = cj.value("serial", std::string(serial));
    // A camera with a place counts as plugged in unless the JSON says otherwise; one without a
    // place starts unplugged.
    c.plugged = cj.value("plugged", cj.contains("at"));
    if (cj.contains("at"))
        c.at = LocationFrom(cj["at"]);
    c.mode = cj.value("mode", std::string("simple"));
    if (c.mode != "simple" && c.mode != "msc")
        throw std::runtime_error("camera mode must be simple or msc");
    // These fields describe a running world. FromJson takes them as they stand so that a saved
    // world continues where it was; CreateFrom afterwards resets some of them, such as the uid.
    c.leave_at = cj.value("leave_at", Ms{0});
    c.away = cj.value("away", false);
    c.return_at = cj.value("return_at", Ms{0});
    c.uid = cj.value("uid", std::uint64_t{0});
    c.firmware = static_cast<std::uint16_t>(ToInt(cj.value("firmware", Json(0x0102))));
    c.password = cj.value("password", std::string("pilnox"));
    if (cj.contains("basic_info")) {
        if (!FromHex(cj["basic_info"].get<std::string>(), c.basic))
            throw std::runtime_error("basic_info must be 94 bytes of hex");
    } else {
        // Without a given block one is made up: the model from byte 16, up to 15 characters of the
        // serial from byte 32, and from byte 48 a fixed pattern, the first value being 48 * 13 &
        // 0x7F = 112. The same scenario therefore gives the same bytes each time.
        const char model[] = "A9-BODYCAM";
        std::memcpy(c.basic.data() + 16, model, sizeof(model) - 1);
        std::memcpy(c.basic.data() + 32, c.serial.data(), std::min<std::size_t>(c.serial.size(), 15));
        for (std::size_t i = 48; i < c.basic.size(); ++i)
            c.basic[i] = static_cast<std::uint8_t>((i * 13) & 0x7F);
    }
    // The ids are put in after the block is complete, so they win over both a given and a
    // generated one.
    if (cj.contains("camera_id"))
        PutCameraId(c.basic, Unescape(cj["camera_id"].get<std::string>()));
    if (cj.contains("user_id"))
        PutUserId(c.basic, Unescape(cj["user_id"].get<std::string>()));
    if (cj.contains("menu_config")) {
        if (!FromHex(cj["menu_config"].get<std::string>(), c.menu))
            throw std::runtime_error("menu_config must be 51 bytes of hex");
    } else {
        // A repeatable pattern fills the whole block first, then the eleven settings are laid over
        // it at the positions in kSettingByte. In the other order the pattern would wipe them out.
        for (std::size_t i = 0; i < c.menu.size(); ++i)
            c.menu[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0x3F);
        static const int factory[11] = {3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2};
        for (int i = 0; i < 11; ++i)
            c.menu[static_cast<std::size_t>(kSettingByte[i])] = static_cast<std::uint8_t>(factory[i]);
    }
    if (cj.contains("settings")) {
        const Json& s = cj["settings"];
        // The limit keeps the index inside the eleven entries of kSettingByte that are used here.
        // A shorter list changes only the first settings: [5] sets one and leaves ten as they
        // were.
        if (!s.is_array() || s.size() > 11)
            throw std::runtime_error("settings: up to eleven values in bulk order");
        for (std::size_t i = 0; i < s.size(); ++i)
            c.menu[static_cast<std::size_t>(kSettingByte[i])] = static_cast<std::uint8_t>(ToInt(s[i]));
    }
    c.clock_set = cj.value("clock_set", std::string());
    c.clock_set_at = cj.value("clock_set_at", Ms{0});
    c.idtxt_eol = cj.value("idtxt_eol", std::string("\r\n"));
    // Scenarios may use the words "crlf" and "lf"; any other text is taken literally, including
    // the line ends themselves.
    if (c.idtxt_eol == "crlf")
        c.idtxt_eol = "\r\n";
    else if (c.idtxt_eol == "lf")
        c.idtxt_eol = "\n";
    for (const auto& e : cj.value("led", Json::array()))
        c.led.push_back({e.value("at", Ms{0}), e.value("mode", std::string()), e.value("code", 0)});
    for (const auto& e : cj.value("log", Json::array()))
        c.log.push_back({e.value("at", Ms{0}), e.value("channel", std::string()),
                         e.value("command", std::string()), e.value("status", 0),
                         e.value("detail", std::string())});
    if (cj.contains("timing")) {
        const Json& t = cj["timing"];
        if (!t.is_object())
            throw std::runtime_error("a camera's timing is an object of the world's timing fields");
        // Only the fields given are stored, so the camera's timing holds just its differences.
        // Keys are checked by name to turn a misspelt one into an error instead of a setting
        // without effect.
        for (auto it = t.begin(); it != t.end(); ++it) {
            if (it.key() != "leave_ms" && it.key() != "msc_return_ms" && it.key() != "simple_return_ms" &&
                it.key() != "answer_ms")
                throw std::runtime_error("unknown timing: " + it.key());
            if (ToInt(it.value()) < 0)
                throw std::runtime_error("times are not negative");
            c.timing[it.key()] = ToInt(it.value());
        }
    }
    // ApplyFault throws on an unknown name, which makes the whole document fail to load.
    if (cj.contains("faults"))
        for (auto it = cj["faults"].begin(); it != cj["faults"].end(); ++it)
            ApplyFault(c.faults, it.key(), it.value());
    std::string letter = cj.value("letter", std::string());
    // Zero stands for no drive letter, also when the text is empty or longer than one character.
    c.letter = letter.size() == 1 ? letter[0] : 0;
    c.pdo = cj.value("pdo", std::string());
    c.mounted = cj.value("mounted", false);
    return c;
}

}  // namespace

Location LocationFrom(const Json& j)
{
    Location at;
    // "dock" and "hub" set the same field, and "hub" wins when both are given. A number becomes
    // its text, so 2 means the hub named "2".
    if (j.contains("dock"))
        at.hub = j["dock"].is_string() ? j["dock"].get<std::string>() : std::to_string(ToInt(j["dock"]));
    if (j.contains("hub"))
        at.hub = j["hub"].is_string() ? j["hub"].get<std::string>() : std::to_string(ToInt(j["hub"]));
    if (j.contains("port"))
        at.port = ToInt(j["port"]);
    if (j.contains("bus"))
        at.bus = ToInt(j["bus"]);
    if (j.contains("path"))
        at.path = PathFrom(j["path"]);
    return at;
}

Json LocationJson(const Location& at)
{
    Json j = Json::object();
    // A place is written either by hub and port or by bus and path. A hub name takes precedence,
    // and bus and path are then not written.
    if (!at.hub.empty()) {
        j["hub"] = at.hub;
        j["port"] = at.port;
    } else {
        j["bus"] = at.bus;
        j["path"] = at.path;
    }
    return j;
}

void World::FromJson(const Json& j)
{
    timing_ = j.contains("timing") ? TimingFrom(j["timing"]) : Timing{};
    // The uid counter has to be read before the hubs and devices, whose parsers draw from it and
    // advance it.
    next_uid_ = j.value("next_uid", std::uint64_t{1000});
    next_pdo_ = j.value("next_pdo", 0x40);
    // Faults of the bus that the document does not mention are switched off, not carried over from
    // the world before.
    init_fail_ = {};
    list_fail_ = {};
    if (j.contains("bus_faults")) {
        const Json& b = j["bus_faults"];
        if (b.contains("init_fail"))
            init_fail_ = CountFrom(b["init_fail"]);
        if (b.contains("list_fail"))
            list_fail_ = CountFrom(b["list_fail"]);
    }
    hubs_.clear();
    devices_.clear();
    drives_.clear();
    cameras_.clear();
    // One checker serves hubs, devices and cameras, so a name is unique across all three lists of
    // this document.
    Names names;
    for (const auto& hj : j.value("hubs", Json::array()))
        hubs_.push_back(HubFrom(hj, hubs_.size() + 1, names, next_uid_));
    for (const auto& dj : j.value("devices", Json::array()))
        devices_.push_back(DeviceFrom(dj, devices_.size() + 1, names, next_uid_));
    int drive_number = 1;
    for (const auto& dj : j.value("drives", Json::array()))
        drives_.push_back(DriveFrom(dj, drive_number));
    for (const auto& cj : j.value("cameras", Json::array()))
        cameras_.push_back(CameraFrom(cj, cameras_.size() + 1, names));
}

void World::CreateFrom(const Json& scenario)
{
    // The hook needs the cameras and their volume folders, so it runs before both are removed
    // below.
    for (auto& c : cameras_)
        if (c.mounted && on_unmount)
            on_unmount(c, VolumePath(c));
    FromJson(Json::object());  // forget the old world first
    RemoveAll(dir_ / "volumes");
    RemoveAll(dir_ / "drives");
    FromJson(scenario);
    fs::create_directories(dir_ / "volumes");
    fs::create_directories(dir_ / "drives");
    for (const auto& d : drives_)
        fs::create_directories(DriveFolder(d.letter));
    // The parsed cameras are in the order of this list, so the same index pairs each one with its
    // JSON, from which GenerateFiles reads the files and recordings.
    const Json cams = scenario.value("cameras", Json::array());
    for (std::size_t i = 0; i < cameras_.size(); ++i) {
        Camera& c = cameras_[i];
        // Whatever the scenario says about mounting is dropped; the state is built up again below.
        c.mounted = false;
        c.pdo.clear();
        c.letter = 0;
        fs::create_directories(StoredVolume(c));
        GenerateFiles(c, cams[i]);
        WriteIdFile(c);
        c.uid = 0;
        // A camera that is away keeps uid 0, as it is not on the bus. The files and the ID file
        // are written before this point, so the volume is complete when Mount shows it.
        if (c.plugged && !c.away) {
            c.uid = next_uid_++;
            if (c.mode == "msc")
                Mount(c);
        }
    }
    dirty_ = true;
    Save();
}

std::string World::AddCamera(const Json& spec)
{
    try {
        Json all = ToJson();
        Json cam = spec;
        all["cameras"].push_back(cam);
        // The probe holds the current world plus the new camera, so a name already taken or a bad
        // value throws before this world is changed. The new camera was appended last, hence
        // back().
        World probe(dir_);
        probe.FromJson(all);  // validates names and values
        Camera c = probe.cameras_.back();
        fs::create_directories(StoredVolume(c));
        GenerateFiles(c, cam);
        c.uid = 0;
        c.mounted = false;
        c.letter = 0;
        cameras_.push_back(c);
        // The reference is taken after push_back, since growing the vector may move its elements.
        Camera& added = cameras_.back();
        WriteIdFile(added);
        if (added.plugged) {
            auto spot = Resolve(added.at);
            if (!spot)
                return "no such place on the bus";
            // Resolved places are compared, not their descriptions, so a hub with port and a bus
            // with path that lead to the same spot count as the same.
            for (const auto& other : cameras_)
                if (&other != &added && other.plugged && Resolve(other.at) == spot) {
                    added.plugged = false;
                    return "camera " + other.name + " already sits there (added unplugged)";
                }
            Arrive(added);
        }
        dirty_ = true;
        return {};
    } catch (const std::exception& e) {
        // Errors of the JSON library and of the file system derive from std::exception too, so
        // they come back as text like those thrown here.
        return e.what();
    }
}

void World::GenerateFiles(Camera& c, const Json& spec)
{
    const fs::path root = StoredVolume(c);
    // A read-only file is one that nobody may write to, as the disk image
    // made from the volume marks it (sim/FatImage.cpp).
    auto write = [&](const std::string& rel, std::uint64_t size, bool read_only) {
        // Joining an absolute path to the root would drop the root, and ".." could climb out of
        // it. The test looks for two dots anywhere, so a name like "a..b" is refused as well.
        if (rel.empty() || rel.find("..") != std::string::npos || fs::path(rel).is_absolute())
            throw std::runtime_error("file paths stay inside the volume: " + rel);
        WriteGenerated(root / rel, c.serial + "/" + rel, size);
        if (read_only)
            fs::permissions(root / rel, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
    };
    // The folder is made even when the specification lists no files.
    fs::create_directories(root / "DCIM");
    // A path is required and at() throws without one; the size falls back to 1024 bytes.
    for (const auto& f : spec.value("files", Json::array()))
        write(f.at("path").get<std::string>(), f.value("size", std::uint64_t{1024}), f.value("read_only", false));
    for (const auto& r : spec.value("recordings", Json::array())) {
        const std::string folder = r.value("folder", std::string("DCIM/100MEDIA"));
        const int count = r.value("count", 1);
        const std::uint64_t size = r.value("size", std::uint64_t{65536});
        const std::string prefix = r.value("prefix", std::string("REC"));
        const std::string ext = r.value("ext", std::string("MP4"));
        const bool read_only = r.value("read_only", false);
        // Three recordings of size 65536 are REC0001.MP4, REC0002.MP4 and REC0003.MP4 with 65536,
        // 66536 and 67536 bytes. Numbers above 9999 simply take more digits.
        for (int i = 1; i <= count; ++i) {
            char name[64];
            std::snprintf(name, sizeof(name), "%s%04d.%s", prefix.c_str(), i, ext.c_str());
            // Sizes vary a little so that files are told apart by size too.
            write(folder + "/" + name, size + static_cast<std::uint64_t>(i - 1) * 1000, read_only);
        }
    }
}

}  // namespace sim
