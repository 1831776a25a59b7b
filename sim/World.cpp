#include "sim/World.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <stdexcept>

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kCameraVid = 0x4255, kCameraPid = 0x0001;
constexpr std::uint16_t kMscVid = 0x2588, kMscPid = 0xF600;
constexpr std::size_t kLogLimit = 400;
constexpr std::size_t kLedLimit = 100;

const char* CommandName(int cmd)
{
    switch (cmd) {
    case 2: return "Authenticate";
    case 7: return "GetBasicInfo";
    case 8: return "SetBasicInfo";
    case 12: return "SetClock";
    case 19: return "SetMSDC";
    case 22: return "GetMenuConfig";
    case 23: return "SetMenuConfig";
    case 24: return "ChangePassword";
    case 70: return "Set_Led_Simple";
    default: return nullptr;
    }
}

std::string Hex(const std::uint8_t* p, std::size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

template <std::size_t N>
bool FromHex(const std::string& text, std::array<std::uint8_t, N>& out)
{
    if (text.size() != 2 * N)
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        unsigned v = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &v) != 1)
            return false;
        out[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

Bytes BytesFromHex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &v) != 1)
            throw std::runtime_error("bad hex: " + text);
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

int ToInt(const Json& j)
{
    if (j.is_number_integer() || j.is_number_unsigned())
        return j.get<int>();
    if (j.is_boolean())
        return j.get<bool>() ? -1 : 0;
    if (j.is_string())
        return static_cast<int>(std::stol(j.get<std::string>(), nullptr, 0));
    throw std::runtime_error("not a number: " + j.dump());
}

int ToInt(const std::string& s)
{
    std::size_t used = 0;
    long v = std::stol(s, &used, 0);
    if (used != s.size())
        throw std::runtime_error("not a number: " + s);
    return static_cast<int>(v);
}

std::string PathText(const std::vector<int>& path)
{
    std::string s;
    for (std::size_t i = 0; i < path.size(); ++i)
        s += (i ? "." : "") + std::to_string(path[i]);
    return s;
}

std::vector<int> PathFrom(const Json& j)
{
    std::vector<int> path;
    if (j.is_array()) {
        for (const auto& v : j)
            path.push_back(ToInt(v));
    } else if (j.is_string()) {
        std::string s = j.get<std::string>();
        std::size_t pos = 0;
        while (pos < s.size()) {
            std::size_t dot = s.find('.', pos);
            if (dot == std::string::npos)
                dot = s.size();
            path.push_back(ToInt(s.substr(pos, dot - pos)));
            pos = dot + 1;
        }
    }
    return path;
}

bool ValidName(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
}

// Text that is shown or logged: printable ASCII kept, other bytes escaped.
std::string Printable(const std::string& raw)
{
    std::string s;
    char buf[8];
    for (unsigned char c : raw) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buf, sizeof(buf), "\\x%02x", c);
            s += buf;
        }
    }
    return s;
}

std::string ZeroTerminated(const std::uint8_t* p, std::size_t max)
{
    std::size_t n = 0;
    while (n < max && p[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Parses "\xNN" escapes as well as plain text.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            unsigned v = 0;
            if (std::sscanf(text.c_str() + i + 2, "%2x", &v) == 1) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
            continue;
        }
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
            out.push_back('\r');
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

void PutField(std::array<std::uint8_t, 94>& basic, std::size_t offset, std::size_t max,
              const std::string& value)
{
    std::size_t n = std::min(value.size(), max - 1);
    std::fill(basic.begin() + static_cast<long>(offset), basic.begin() + static_cast<long>(offset + max), 0);
    std::memcpy(basic.data() + offset, value.data(), n);
}

bool ValidClock(const std::string& d)
{
    if (d.size() != 14 || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    int month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
    int hour = std::stoi(d.substr(8, 2)), minute = std::stoi(d.substr(10, 2));
    int second = std::stoi(d.substr(12, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
           second <= 59;
}

// The camera's clock now: the digits it was given plus the time since then.
std::string ClockNow(const std::string& set, Ms set_at, Ms now)
{
    if (!ValidClock(set))
        return {};
    std::tm tm{};
    tm.tm_year = std::stoi(set.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(set.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(set.substr(6, 2));
    tm.tm_hour = std::stoi(set.substr(8, 2));
    tm.tm_min = std::stoi(set.substr(10, 2));
    tm.tm_sec = std::stoi(set.substr(12, 2));
    std::time_t t = timegm(&tm) + (now - set_at) / 1000;
    std::tm out{};
    gmtime_r(&t, &out);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d", out.tm_year + 1900, out.tm_mon + 1,
                  out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec);
    return buf;
}

std::string TimeText(Ms ms)
{
    std::time_t t = ms / 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

Json CountJson(const Count& c) { return c.left; }

void RemoveAll(const fs::path& p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
}

// A socket file: it exists, but opening it fails for every user, root included.
bool MakeUnopenable(const fs::path& p)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string s = p.string();
    if (s.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

Ms NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool Count::Take()
{
    if (left == 0)
        return false;
    if (left > 0)
        --left;
    return true;
}

std::string CameraIdOf(const std::array<std::uint8_t, 94>& basic)
{
    return ZeroTerminated(basic.data(), 8);
}

std::string UserIdOf(const std::array<std::uint8_t, 94>& basic)
{
    return ZeroTerminated(basic.data() + 8, 86);
}

Bytes GeneratedContent(const std::string& seed, std::uint64_t size)
{
    std::uint64_t x = 1469598103934665603ull;
    for (unsigned char c : seed)
        x = (x ^ c) * 1099511628211ull;
    Bytes out(size);
    for (std::uint64_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<std::uint8_t>(x >> 32);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Faults as JSON

namespace {

Count CountFrom(const Json& j)
{
    Count c;
    if (j.is_object())
        c.left = j.contains("count") ? ToInt(j["count"]) : -1;
    else
        c.left = ToInt(j);
    return c;
}

void ApplyFault(Faults& f, const std::string& name, const Json& v)
{
    if (name == "reject_auth") {
        f.reject_auth = CountFrom(v);
    } else if (name == "command_status" || name == "status") {
        // {"22": {"status": 2, "count": 1}} or {"command": 22, "status": 2, "count": 1}
        if (v.contains("command")) {
            f.command_status[ToInt(v["command"])] = {v.contains("status") ? ToInt(v["status"]) : 0, CountFrom(v)};
        } else {
            for (auto it = v.begin(); it != v.end(); ++it) {
                const Json& e = it.value();
                int status = e.is_object() ? (e.contains("status") ? ToInt(e["status"]) : 0) : ToInt(e);
                Count c;
                c.left = e.is_object() && e.contains("count") ? ToInt(e["count"]) : -1;
                f.command_status[ToInt(Json(it.key()))] = {status, c};
            }
        }
    } else if (name == "no_answer") {
        f.no_answer = CountFrom(v);
        f.no_answer_command = v.is_object() && v.contains("command") ? ToInt(v["command"]) : 0;
    } else if (name == "msdc_fail") {
        f.msdc_fail = CountFrom(v);
    } else if (name == "open_fail") {
        f.open_fail = CountFrom(v);
    } else if (name == "scsi_send_fail") {
        f.scsi_send_fail = CountFrom(v);
    } else if (name == "scsi_reply_fail") {
        f.scsi_reply_fail = CountFrom(v);
    } else if (name == "scsi_reject") {
        f.scsi_reject = CountFrom(v);
        f.scsi_reject_command = v.is_object() && v.contains("command") ? v["command"].get<std::string>() : "";
    } else if (name == "idtxt") {
        if (v.is_string()) {
            f.idtxt = v.get<std::string>();
            f.idtxt_content.clear();
        } else {
            f.idtxt = v.value("mode", std::string("mismatch"));
            f.idtxt_content = Unescape(v.value("content", std::string()));
        }
        static const std::set<std::string> modes = {"", "missing", "directory", "unreadable", "mismatch"};
        if (!modes.count(f.idtxt))
            throw std::runtime_error("idtxt mode must be missing, directory, unreadable or mismatch");
    } else if (name == "no_return") {
        f.no_return = v.is_boolean() ? v.get<bool>() : ToInt(v) != 0;
    } else if (name == "vanish") {
        f.vanish_after_files = v.contains("files") ? ToInt(v["files"]) : 0;
        f.vanish_after_ms = v.contains("ms") ? ToInt(v["ms"]) : 0;
    } else if (name == "read_rate") {
        f.read_rate = v.is_object() ? (v.contains("bps") ? ToInt(v["bps"]) : 0) : ToInt(v);
    } else {
        throw std::runtime_error("unknown fault: " + name);
    }
}

Json FaultsJson(const Faults& f)
{
    Json j = Json::object();
    if (f.reject_auth.Active())
        j["reject_auth"] = CountJson(f.reject_auth);
    if (!f.command_status.empty()) {
        Json cs = Json::object();
        for (const auto& [cmd, sc] : f.command_status)
            cs[std::to_string(cmd)] = {{"status", sc.first}, {"count", sc.second.left}};
        j["command_status"] = cs;
    }
    if (f.no_answer.Active())
        j["no_answer"] = {{"command", f.no_answer_command}, {"count", f.no_answer.left}};
    if (f.msdc_fail.Active())
        j["msdc_fail"] = CountJson(f.msdc_fail);
    if (f.open_fail.Active())
        j["open_fail"] = CountJson(f.open_fail);
    if (f.scsi_send_fail.Active())
        j["scsi_send_fail"] = CountJson(f.scsi_send_fail);
    if (f.scsi_reply_fail.Active())
        j["scsi_reply_fail"] = CountJson(f.scsi_reply_fail);
    if (f.scsi_reject.Active())
        j["scsi_reject"] = {{"command", f.scsi_reject_command}, {"count", f.scsi_reject.left}};
    if (!f.idtxt.empty())
        j["idtxt"] = {{"mode", f.idtxt}, {"content", f.idtxt_content}};
    if (f.no_return)
        j["no_return"] = true;
    if (f.vanish_after_files || f.vanish_after_ms)
        j["vanish"] = {{"files", f.vanish_after_files}, {"ms", f.vanish_after_ms}};
    if (f.read_rate)
        j["read_rate"] = f.read_rate;
    return j;
}

Location LocationFrom(const Json& j)
{
    Location at;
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
    if (!at.hub.empty()) {
        j["hub"] = at.hub;
        j["port"] = at.port;
    } else {
        j["bus"] = at.bus;
        j["path"] = at.path;
    }
    return j;
}

}  // namespace

// ---------------------------------------------------------------------------
// Persistence

World::World(fs::path state_dir) : dir_(std::move(state_dir)) {}

fs::path World::DriveFolder(char letter) const
{
    return dir_ / "drives" / std::string(1, letter);
}

fs::path World::VolumePath(const Camera& c) const
{
    return c.mounted ? DriveFolder(c.letter) : StoredVolume(c);
}

Json World::ToJson() const
{
    Json j;
    j["version"] = 1;
    j["timing"] = {{"leave_ms", timing_.leave_ms},
                   {"msc_return_ms", timing_.msc_return_ms},
                   {"simple_return_ms", timing_.simple_return_ms},
                   {"answer_ms", timing_.answer_ms}};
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
        cj["leave_at"] = c.leave_at;
        cj["away"] = c.away;
        cj["return_at"] = c.return_at;
        cj["uid"] = c.uid;
        cj["firmware"] = c.firmware;
        cj["password"] = c.password;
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
        cj["letter"] = c.letter ? std::string(1, c.letter) : std::string();
        cj["pdo"] = c.pdo;
        cj["mounted"] = c.mounted;
        cams.push_back(cj);
    }
    j["cameras"] = cams;
    return j;
}

void World::FromJson(const Json& j)
{
    timing_ = Timing{};
    if (j.contains("timing")) {
        const Json& t = j["timing"];
        timing_.leave_ms = t.value("leave_ms", timing_.leave_ms);
        timing_.msc_return_ms = t.value("msc_return_ms", timing_.msc_return_ms);
        timing_.simple_return_ms = t.value("simple_return_ms", timing_.simple_return_ms);
        timing_.answer_ms = t.value("answer_ms", timing_.answer_ms);
    }
    next_uid_ = j.value("next_uid", std::uint64_t{1000});
    next_pdo_ = j.value("next_pdo", 0x40);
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
    std::set<std::string> names;
    auto take_name = [&](const std::string& name) {
        if (!ValidName(name) || !names.insert(name).second)
            throw std::runtime_error("names must be unique and made of letters, digits, '-' and '_': " + name);
    };
    for (const auto& hj : j.value("hubs", Json::array())) {
        Hub h;
        h.name = hj.value("name", std::string("hub") + std::to_string(hubs_.size() + 1));
        take_name(h.name);
        h.kind = hj.value("kind", std::string("station"));
        if (h.kind != "station" && h.kind != "single" && h.kind != "hub")
            throw std::runtime_error("hub kind must be station, single or hub: " + h.kind);
        h.bus = hj.contains("bus") ? ToInt(hj["bus"]) : 1;
        h.path = PathFrom(hj.value("path", Json::array()));
        if (h.path.empty())
            throw std::runtime_error("hub " + h.name + " needs a path below the root hub");
        if (h.kind == "hub") {
            h.vid = static_cast<std::uint16_t>(hj.contains("vid") ? ToInt(hj["vid"]) : 0x05E3);
            h.pid = static_cast<std::uint16_t>(hj.contains("pid") ? ToInt(hj["pid"]) : 0x0608);
        }
        if (hj.contains("uids"))
            h.uids = hj["uids"].get<std::vector<std::uint64_t>>();
        h.plugged = hj.value("plugged", true);
        std::size_t need = h.kind == "station" ? 3 : h.kind == "single" ? 2 : 1;
        while (h.uids.size() < need)
            h.uids.push_back(next_uid_++);
        hubs_.push_back(h);
    }
    for (const auto& dj : j.value("devices", Json::array())) {
        Device d;
        d.name = dj.value("name", std::string("device") + std::to_string(devices_.size() + 1));
        take_name(d.name);
        d.bus = dj.contains("bus") ? ToInt(dj["bus"]) : 1;
        d.path = PathFrom(dj.value("path", Json::array()));
        d.vid = static_cast<std::uint16_t>(ToInt(dj.value("vid", Json(0))));
        d.pid = static_cast<std::uint16_t>(ToInt(dj.value("pid", Json(0))));
        d.bcd = static_cast<std::uint16_t>(ToInt(dj.value("bcd", Json(0x0100))));
        d.device_class = static_cast<std::uint8_t>(ToInt(dj.value("class", Json(0))));
        d.uid = dj.value("uid", std::uint64_t{0});
        if (!d.uid)
            d.uid = next_uid_++;
        devices_.push_back(d);
    }
    int drive_number = 1;
    for (const auto& dj : j.value("drives", Json::array())) {
        Drive d;
        std::string letter = dj.value("letter", std::string());
        if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')
            throw std::runtime_error("a drive letter is one of A to Z: " + letter);
        d.letter = letter[0];
        d.type = dj.value("type", std::string("fixed"));
        d.number = dj.value("number", drive_number);
        drive_number = std::max(drive_number, d.number) + 1;
        drives_.push_back(d);
    }
    for (const auto& cj : j.value("cameras", Json::array())) {
        Camera c;
        c.name = cj.value("name", std::string("cam") + std::to_string(cameras_.size() + 1));
        take_name(c.name);
        char serial[32];
        std::snprintf(serial, sizeof(serial), "AMB%010zu", cameras_.size() + 1);
        c.serial = cj.value("serial", std::string(serial));
        c.plugged = cj.value("plugged", cj.contains("at"));
        if (cj.contains("at"))
            c.at = LocationFrom(cj["at"]);
        c.mode = cj.value("mode", std::string("simple"));
        if (c.mode != "simple" && c.mode != "msc")
            throw std::runtime_error("camera mode must be simple or msc");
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
            const char model[] = "A9-BODYCAM";
            std::memcpy(c.basic.data() + 16, model, sizeof(model) - 1);
            std::memcpy(c.basic.data() + 32, c.serial.data(), std::min<std::size_t>(c.serial.size(), 15));
            for (std::size_t i = 48; i < c.basic.size(); ++i)
                c.basic[i] = static_cast<std::uint8_t>((i * 13) & 0x7F);
        }
        if (cj.contains("camera_id"))
            PutField(c.basic, 0, 8, Unescape(cj["camera_id"].get<std::string>()));
        if (cj.contains("user_id"))
            PutField(c.basic, 8, 86, Unescape(cj["user_id"].get<std::string>()));
        if (cj.contains("menu_config")) {
            if (!FromHex(cj["menu_config"].get<std::string>(), c.menu))
                throw std::runtime_error("menu_config must be 51 bytes of hex");
        } else {
            for (std::size_t i = 0; i < c.menu.size(); ++i)
                c.menu[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0x3F);
            static const int factory[11] = {3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2};
            for (int i = 0; i < 11; ++i)
                c.menu[static_cast<std::size_t>(kSettingByte[i])] = static_cast<std::uint8_t>(factory[i]);
        }
        if (cj.contains("settings")) {
            const Json& s = cj["settings"];
            if (!s.is_array() || s.size() > 11)
                throw std::runtime_error("settings: up to eleven values in bulk order");
            for (std::size_t i = 0; i < s.size(); ++i)
                c.menu[static_cast<std::size_t>(kSettingByte[i])] = static_cast<std::uint8_t>(ToInt(s[i]));
        }
        c.clock_set = cj.value("clock_set", std::string());
        c.clock_set_at = cj.value("clock_set_at", Ms{0});
        c.idtxt_eol = cj.value("idtxt_eol", std::string("\r\n"));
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
        if (cj.contains("faults"))
            for (auto it = cj["faults"].begin(); it != cj["faults"].end(); ++it)
                ApplyFault(c.faults, it.key(), it.value());
        std::string letter = cj.value("letter", std::string());
        c.letter = letter.size() == 1 ? letter[0] : 0;
        c.pdo = cj.value("pdo", std::string());
        c.mounted = cj.value("mounted", false);
        cameras_.push_back(c);
    }
}

void World::CreateFrom(const Json& scenario)
{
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
    const Json cams = scenario.value("cameras", Json::array());
    for (std::size_t i = 0; i < cameras_.size(); ++i) {
        Camera& c = cameras_[i];
        c.mounted = false;
        c.pdo.clear();
        c.letter = 0;
        fs::create_directories(StoredVolume(c));
        GenerateFiles(c, cams[i]);
        WriteIdFile(c);
        c.uid = 0;
        if (c.plugged && !c.away) {
            c.uid = next_uid_++;
            if (c.mode == "msc")
                Mount(c);
        }
    }
    dirty_ = true;
    Save();
}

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

void World::Save()
{
    fs::create_directories(dir_);
    const fs::path tmp = dir_ / "state.json.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << ToJson().dump(1) << "\n";
        if (!out)
            throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, StatePath());
    dirty_ = false;
}

void World::GenerateFiles(Camera& c, const Json& spec)
{
    const fs::path root = StoredVolume(c);
    auto write = [&](const std::string& rel, std::uint64_t size) {
        const fs::path p = root / rel;
        if (rel.empty() || rel.find("..") != std::string::npos || fs::path(rel).is_absolute())
            throw std::runtime_error("file paths stay inside the volume: " + rel);
        fs::create_directories(p.parent_path());
        const Bytes data = GeneratedContent(c.serial + "/" + rel, size);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    };
    fs::create_directories(root / "DCIM");
    for (const auto& f : spec.value("files", Json::array()))
        write(f.at("path").get<std::string>(), f.value("size", std::uint64_t{1024}));
    for (const auto& r : spec.value("recordings", Json::array())) {
        const std::string folder = r.value("folder", std::string("DCIM/100MEDIA"));
        const int count = r.value("count", 1);
        const std::uint64_t size = r.value("size", std::uint64_t{65536});
        const std::string prefix = r.value("prefix", std::string("REC"));
        const std::string ext = r.value("ext", std::string("MP4"));
        for (int i = 1; i <= count; ++i) {
            char name[64];
            std::snprintf(name, sizeof(name), "%s%04d.%s", prefix.c_str(), i, ext.c_str());
            // Sizes vary a little so that files are told apart by size too.
            write(folder + "/" + name, size + static_cast<std::uint64_t>(i - 1) * 1000);
        }
    }
}

// ---------------------------------------------------------------------------
// Bus

std::optional<std::pair<int, std::vector<int>>> World::Resolve(const Location& at)
{
    if (at.hub.empty()) {
        if (at.bus <= 0 || at.path.empty())
            return std::nullopt;
        return std::make_pair(at.bus, at.path);
    }
    const Hub* hub = FindStation(at.hub);
    if (!hub) {
        for (const auto& h : hubs_)
            if (h.name == at.hub)
                hub = &h;
    }
    if (!hub)
        return std::nullopt;
    std::vector<int> path = hub->path;
    if (hub->kind == "hub") {
        if (at.port < 1 || at.port > 7)
            return std::nullopt;
        path.push_back(at.port);
    } else {
        if (at.port < 1 || at.port > 8)
            return std::nullopt;
        path.push_back(at.port <= 4 ? 1 : 2);
        path.push_back((at.port - 1) % 4 + 1);
    }
    return std::make_pair(hub->bus, path);
}

const Hub* World::FindStation(const std::string& key)
{
    std::vector<const Hub*> stations;
    for (const auto& h : hubs_)
        if (h.kind == "station")
            stations.push_back(&h);
    std::sort(stations.begin(), stations.end(), [](const Hub* a, const Hub* b) {
        return std::tie(a->bus, a->path) < std::tie(b->bus, b->path);
    });
    for (const Hub* h : stations)
        if (h->name == key)
            return h;
    try {
        int n = ToInt(key);
        if (n >= 1 && static_cast<std::size_t>(n) <= stations.size())
            return stations[static_cast<std::size_t>(n - 1)];
    } catch (...) {
    }
    return nullptr;
}

bool World::BehindUnpluggedHub(int bus, const std::vector<int>& path) const
{
    for (const auto& h : hubs_)
        if (!h.plugged && h.bus == bus && path.size() >= h.path.size() &&
            std::equal(h.path.begin(), h.path.end(), path.begin()))
            return true;
    return false;
}

Camera* World::CameraByUid(std::uint64_t uid)
{
    for (auto& c : cameras_)
        if (c.OnBus() && c.uid == uid && uid)
            return &c;
    return nullptr;
}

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
    for (auto& c : cameras_)
        if (c.plugged && Resolve(c.at) == where)
            return &c;
    return nullptr;
}

std::vector<UsbEntry> World::UsbList()
{
    std::vector<UsbEntry> list;
    std::set<int> buses;
    auto add = [&](UsbEntry e) {
        buses.insert(e.bus);
        list.push_back(std::move(e));
    };
    // Root hubs stay whatever is connected to them.
    for (const auto& h : hubs_)
        buses.insert(h.bus);
    for (const auto& d : devices_)
        buses.insert(d.bus);
    for (const auto& h : hubs_) {
        if (BehindUnpluggedHub(h.bus, h.path))
            continue;
        for (std::size_t i = 0; i < h.uids.size(); ++i) {
            UsbEntry e;
            e.uid = h.uids[i];
            e.bus = h.bus;
            e.path = h.path;
            if (i > 0)
                e.path.push_back(static_cast<int>(i));
            e.vid = h.vid;
            e.pid = h.pid;
            e.bcd = 0x0101;
            e.device_class = 9;
            e.product = "USB2.0 Hub";
            add(e);
        }
    }
    for (const auto& d : devices_) {
        if (BehindUnpluggedHub(d.bus, d.path))
            continue;
        UsbEntry e;
        e.uid = d.uid;
        e.bus = d.bus;
        e.path = d.path;
        e.vid = d.vid;
        e.pid = d.pid;
        e.bcd = d.bcd;
        e.device_class = d.device_class;
        e.product = d.name;
        add(e);
    }
    for (const auto& c : cameras_) {
        if (!c.OnBus())
            continue;
        auto where = Resolve(c.at);
        if (!where)
            continue;
        UsbEntry e;
        e.uid = c.uid;
        e.bus = where->first;
        e.path = where->second;
        if (c.mode == "simple") {
            e.vid = kCameraVid;
            e.pid = kCameraPid;
            e.bcd = c.firmware;
            e.product = "Body Camera";
        } else {
            e.vid = kMscVid;
            e.pid = kMscPid;
            e.bcd = 0x0100;
            e.product = "A9 DSC EVK PLATF";
        }
        e.serial = c.serial;
        add(e);
    }
    std::sort(list.begin(), list.end(), [](const UsbEntry& a, const UsbEntry& b) {
        return std::tie(a.bus, a.path) < std::tie(b.bus, b.path);
    });
    std::vector<UsbEntry> all;
    for (int bus : buses) {
        UsbEntry root;
        root.uid = static_cast<std::uint64_t>(bus);
        root.bus = bus;
        root.vid = 0x1D6B;
        root.pid = 0x0002;
        root.bcd = 0x0601;
        root.device_class = 9;
        root.address = 1;
        root.product = "EHCI Host Controller";
        all.push_back(root);
    }
    for (auto& e : list) {
        // The parent is the device one port up; without one, the root hub.
        e.parent = static_cast<std::uint64_t>(e.bus);
        std::vector<int> up(e.path.begin(), e.path.end() - 1);
        for (const auto& p : list)
            if (p.bus == e.bus && p.path == up && !up.empty())
                e.parent = p.uid;
        e.address = static_cast<int>(e.uid % 120) + 2;
        all.push_back(e);
    }
    return all;
}

bool World::UsbPresent(std::uint64_t uid)
{
    for (const auto& e : UsbList())
        if (e.uid == uid)
            return true;
    return false;
}

int World::UsbOpen(std::uint64_t uid)
{
    if (!UsbPresent(uid))
        return kNoDevice;
    if (Camera* c = CameraByUid(uid); c && c->faults.open_fail.Take()) {
        Log(*c, "usb", "open", 0, "refused (fault)");
        return -3;
    }
    return 0;
}

bool World::TakeBusFault(const std::string& name)
{
    Count& c = name == "init_fail" ? init_fail_ : list_fail_;
    if (!c.Take())
        return false;
    dirty_ = true;
    return true;
}

std::string World::SetBusFault(const std::string& name, int count)
{
    if (name == "init_fail")
        init_fail_.left = count;
    else if (name == "list_fail")
        list_fail_.left = count;
    else
        return "bus faults are init_fail and list_fail";
    dirty_ = true;
    return {};
}

int World::UsbReset(std::uint64_t uid)
{
    if (!UsbPresent(uid))
        return kNoDevice;
    if (Camera* c = CameraByUid(uid)) {
        c->authed = false;
        c->answer_ready = false;
        Log(*c, "usb", "reset", 1, "");
    }
    return 0;
}

void World::Log(Camera& c, const std::string& channel, const std::string& command, int status,
                const std::string& detail)
{
    c.log.push_back({NowMs(), channel, command, status, detail});
    if (c.log.size() > kLogLimit)
        c.log.erase(c.log.begin(), c.log.begin() + static_cast<long>(c.log.size() - kLogLimit));
    dirty_ = true;
}

ControlResult World::Control(std::uint64_t uid, std::uint8_t request_type, std::uint8_t request,
                             std::uint16_t value, std::uint16_t index, std::uint16_t length,
                             const Bytes& out)
{
    ControlResult r;
    std::optional<UsbEntry> dev;
    for (auto& e : UsbList())
        if (e.uid == uid)
            dev = e;
    if (!dev) {
        r.code = kNoDevice;
        return r;
    }
    const bool in = request_type & 0x80;
    // Standard GET_DESCRIPTOR for the device descriptor and strings.
    if ((request_type & 0x60) == 0 && request == 6 && in) {
        Bytes d;
        const int kind = value >> 8, idx = value & 0xFF;
        if (kind == 1) {
            d = {18, 1, 0x00, 0x02, dev->device_class, 0, 0, 64,
                 static_cast<std::uint8_t>(dev->vid), static_cast<std::uint8_t>(dev->vid >> 8),
                 static_cast<std::uint8_t>(dev->pid), static_cast<std::uint8_t>(dev->pid >> 8),
                 static_cast<std::uint8_t>(dev->bcd), static_cast<std::uint8_t>(dev->bcd >> 8),
                 1, 2, static_cast<std::uint8_t>(dev->serial.empty() ? 0 : 3), 1};
        } else if (kind == 3) {
            std::string s = idx == 1 ? "Tesrin" : idx == 2 ? dev->product : idx == 3 ? dev->serial : "";
            if (idx == 0) {
                d = {4, 3, 0x09, 0x04};
            } else if (!s.empty()) {
                d.push_back(static_cast<std::uint8_t>(2 + 2 * s.size()));
                d.push_back(3);
                for (char ch : s) {
                    d.push_back(static_cast<std::uint8_t>(ch));
                    d.push_back(0);
                }
            }
        }
        if (d.empty()) {
            r.code = kPipe;
            return r;
        }
        d.resize(std::min<std::size_t>(d.size(), length));
        r.code = static_cast<int>(d.size());
        r.data = d;
        return r;
    }
    Camera* c = CameraByUid(uid);
    if (!c || c->mode != "simple" || request != 0x55 || value != 0x0200 || index != 0) {
        r.code = kPipe;
        return r;
    }
    if (request_type == 0x40) {
        if (length != 256 || out.size() != 256) {
            r.code = kPipe;
            return r;
        }
        std::array<std::uint8_t, 256> block{};
        std::copy(out.begin(), out.end(), block.begin());
        HandleBlock(*c, block);
        r.code = 256;
        return r;
    }
    if (request_type == 0xC0) {
        r.latency_ms = timing_.answer_ms;
        if (!c->answer_ready || c->withhold) {
            c->answer_ready = false;
            r.no_answer = true;
            r.code = 0;
            return r;
        }
        c->answer_ready = false;
        const std::size_t n = std::min<std::size_t>(length, c->answer.size());
        r.data.assign(c->answer.begin(), c->answer.begin() + static_cast<long>(n));
        r.code = static_cast<int>(n);
        return r;
    }
    r.code = kPipe;
    return r;
}

void World::HandleBlock(Camera& c, const std::array<std::uint8_t, 256>& block)
{
    std::array<std::uint8_t, 256> a{};
    a[0] = 0xA1;
    a[1] = block[1];
    a[3] = block[3];
    const std::uint8_t* payload = block.data() + 4;
    std::uint8_t* answer = a.data() + 4;
    const int cmd = static_cast<int>(block[1]) - 0x10;
    const char* known = CommandName(cmd);
    std::string name = known ? known : "command " + std::to_string(cmd);
    std::string detail;
    int status = 0;
    const bool well_formed = block[0] == 0xA1 && block[1] == block[3] && block[1] >= 0x10 && block[2] == 0;
    if (!well_formed) {
        name = "malformed block";
        detail = Hex(block.data(), 4);
        c.authed = false;
    } else if (cmd == 2) {
        const std::string given = ZeroTerminated(payload, 11);
        detail = "password=" + Printable(given);
        if (block[15] != 0x01) {
            detail += " (byte 15 is not 0x01)";
        } else if (c.faults.reject_auth.Take()) {
            detail += " (rejected by fault)";
        } else if (given == c.password) {
            status = 1;
        }
        c.authed = status == 1;
    } else if (!c.authed) {
        detail = "not authenticated";
    } else {
        c.authed = false;
        auto forced = c.faults.command_status.find(cmd);
        if (forced != c.faults.command_status.end() && forced->second.second.Take()) {
            status = forced->second.first;
            detail = "status forced by fault";
        } else {
            switch (cmd) {
            case 7:
                std::copy(c.basic.begin(), c.basic.end(), answer);
                status = 1;
                break;
            case 8:
                std::copy(payload, payload + 94, c.basic.begin());
                detail = "camera_id=" + Printable(CameraIdOf(c.basic)) + " user_id=" + Printable(UserIdOf(c.basic));
                WriteIdFile(c);
                status = 1;
                break;
            case 12: {
                std::string digits(reinterpret_cast<const char*>(payload), 14);
                detail = Printable(digits);
                if (ValidClock(digits) && payload[14] == 0) {
                    c.clock_set = digits;
                    c.clock_set_at = NowMs();
                    status = 1;
                }
                break;
            }
            case 19:
                if (c.faults.msdc_fail.Take()) {
                    detail = "refused by fault";
                } else {
                    c.leave_at = NowMs() + timing_.leave_ms;
                    status = 1;
                }
                break;
            case 22:
                std::copy(c.menu.begin(), c.menu.end(), answer);
                status = 1;
                break;
            case 23:
                std::copy(payload, payload + 51, c.menu.begin());
                detail = Hex(c.menu.data(), c.menu.size());
                status = 1;
                break;
            case 24: {
                const std::string pw = ZeroTerminated(payload, 252);
                detail = "new=" + Printable(pw);
                const bool ok = pw.size() == 6 && std::all_of(pw.begin(), pw.end(), [](unsigned char ch) {
                    return std::isalnum(ch);
                });
                if (ok) {
                    c.password = pw;
                    status = 1;
                }
                break;
            }
            case 70:
                c.led.push_back({NowMs(), "simple", payload[0]});
                if (c.led.size() > kLedLimit)
                    c.led.erase(c.led.begin());
                detail = "code=" + Hex(payload, 1);
                status = 1;
                break;
            default:
                detail = "unknown command";
                break;
            }
        }
    }
    a[2] = static_cast<std::uint8_t>(status);
    c.answer = a;
    c.answer_ready = true;
    c.withhold = false;
    if (c.faults.no_answer.Active() && (c.faults.no_answer_command == 0 || c.faults.no_answer_command == cmd) &&
        c.faults.no_answer.Take()) {
        c.withhold = true;
        detail += detail.empty() ? "no answer (fault)" : " / no answer (fault)";
    }
    Log(c, "usb", name, status, detail);
}

// ---------------------------------------------------------------------------
// Mode changes

void World::Advance(Ms now)
{
    for (auto& c : cameras_) {
        if (c.plugged && c.leave_at && now >= c.leave_at) {
            c.leave_at = 0;
            Leave(c);
            c.away = true;
            c.mode = c.mode == "simple" ? "msc" : "simple";
            const int delay = c.mode == "msc" ? timing_.msc_return_ms : timing_.simple_return_ms;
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

char World::FreeLetter() const
{
    for (char l = 'D'; l <= 'Z'; ++l) {
        bool used = false;
        for (const auto& d : drives_)
            used |= d.letter == l;
        for (const auto& c : cameras_)
            used |= c.mounted && c.letter == l;
        if (!used)
            return l;
    }
    return 0;
}

void World::Mount(Camera& c)
{
    if (c.mounted)
        return;
    if (c.pdo.empty()) {
        char pdo[32];
        std::snprintf(pdo, sizeof(pdo), "\\Device\\%08X", next_pdo_++);
        c.pdo = pdo;
        dirty_ = true;
    }
    const char letter = FreeLetter();
    if (!letter)
        return;
    WriteIdFile(c);
    const fs::path target = DriveFolder(letter);
    RemoveAll(target);
    fs::create_directories(target.parent_path());
    fs::create_directories(StoredVolume(c));
    fs::rename(StoredVolume(c), target);
    c.letter = letter;
    c.mounted = true;
    c.msc_authed = false;
    Log(c, "bus", "mount", 1, std::string(1, letter) + ": " + c.pdo);
    must_save_ = true;
    if (on_mount)
        on_mount(c, target);
    dirty_ = true;
}

void World::Unmount(Camera& c)
{
    if (!c.mounted)
        return;
    const fs::path from = DriveFolder(c.letter);
    if (on_unmount)
        on_unmount(c, from);
    RemoveAll(StoredVolume(c));
    std::error_code ec;
    fs::rename(from, StoredVolume(c), ec);
    if (ec)
        fs::create_directories(StoredVolume(c));
    Log(c, "bus", "unmount", 1, std::string(1, c.letter) + ":");
    must_save_ = true;
    c.mounted = false;
    c.letter = 0;
    c.msc_authed = false;
    c.scsi_reply_ready = false;
    dirty_ = true;
}

void World::WriteIdFile(const Camera& c)
{
    const fs::path p = VolumePath(c) / "ID.txt";
    fs::create_directories(p.parent_path());
    RemoveAll(p);
    const std::string& mode = c.faults.idtxt;
    if (mode == "missing")
        return;
    if (mode == "directory") {
        fs::create_directories(p);
        return;
    }
    if (mode == "unreadable") {
        MakeUnopenable(p);
        return;
    }
    std::string text = mode == "mismatch"
                           ? c.faults.idtxt_content
                           : CameraIdOf(c.basic) + c.idtxt_eol + UserIdOf(c.basic) + c.idtxt_eol;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// ---------------------------------------------------------------------------
// Disks and drives

std::vector<World::DiskView> World::Disks()
{
    std::vector<DiskView> disks;
    for (const auto& d : drives_) {
        char buf[256];
        if (d.type == "removable") {
            std::snprintf(buf, sizeof(buf),
                          "\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_8.07#%08d&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
                          d.number);
            std::string iface = buf;
            std::snprintf(buf, sizeof(buf), "USBSTOR\\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_8.07\\%08d&0", d.number);
            std::string inst = buf;
            std::snprintf(buf, sizeof(buf), "\\Device\\%08X", 0x20 + d.number);
            disks.push_back({iface, inst, buf});
        } else if (d.type == "fixed") {
            std::snprintf(buf, sizeof(buf),
                          "\\\\?\\scsi#disk&ven_nvme&prod_ssd_1tb#4&1a2b3c4d&0&%06d#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
                          d.number);
            std::string iface = buf;
            std::snprintf(buf, sizeof(buf), "SCSI\\DISK&VEN_NVME&PROD_SSD_1TB\\4&1A2B3C4D&0&%06d", d.number);
            std::string inst = buf;
            std::snprintf(buf, sizeof(buf), "\\Device\\%08X", 0x20 + d.number);
            disks.push_back({iface, inst, buf});
        }
    }
    for (const auto& c : cameras_) {
        if (!c.OnBus() || c.mode != "msc" || c.pdo.empty())
            continue;
        std::string lower = c.serial;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        std::string usb;
        if (auto where = Resolve(c.at)) {
            usb = std::to_string(where->first) + ":";
            for (std::size_t i = 0; i < where->second.size(); ++i)
                usb += (i ? "." : "") + std::to_string(where->second[i]);
        }
        disks.push_back({"\\\\?\\usbstor#disk&ven_ambarell&prod_a9_dsc_evk_platf&rev_1000#" + lower +
                             "&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
                         "USBSTOR\\DISK&VEN_AMBARELL&PROD_A9_DSC_EVK_PLATF&REV_1000\\" + c.serial + "&0", c.pdo,
                         usb});
    }
    return disks;
}

std::uint32_t World::DriveMask()
{
    std::uint32_t mask = 0;
    for (const auto& d : drives_)
        mask |= 1u << (d.letter - 'A');
    for (const auto& c : cameras_)
        if (c.mounted)
            mask |= 1u << (c.letter - 'A');
    return mask;
}

std::optional<DriveView> World::DriveAt(char letter)
{
    for (const auto& d : drives_) {
        if (d.letter != letter)
            continue;
        char dev[64];
        std::snprintf(dev, sizeof(dev), "\\Device\\HarddiskVolume%d", d.number);
        return DriveView{d.type, dev, DriveFolder(letter), std::string("drive:") + letter};
    }
    for (const auto& c : cameras_)
        if (c.mounted && c.letter == letter)
            return DriveView{"removable", c.pdo, DriveFolder(letter), c.pdo};
    return std::nullopt;
}

ScsiResult World::Scsi(char letter, const std::string& volume, const Bytes& cdb, bool data_in,
                       std::uint32_t length, const Bytes& out)
{
    ScsiResult r;
    Camera* cam = nullptr;
    for (auto& c : cameras_)
        if (c.mounted && c.letter == letter && c.OnBus() && (volume.empty() || volume == c.pdo))
            cam = &c;
    if (!cam)
        return r;
    Camera& c = *cam;
    static const std::uint8_t send_cdb[10] = {0x55, 0x02, 0, 0, 0, 0, 0, 0x02, 0, 0};
    static const std::uint8_t reply_cdb[10] = {0x3C, 0, 0, 0, 0, 0, 0, 0x02, 0, 0};
    auto is = [&](const std::uint8_t* want) {
        return cdb.size() == 10 && std::equal(cdb.begin(), cdb.end(), want);
    };
    if (is(send_cdb) && !data_in && length == 512 && out.size() == 512) {
        std::array<std::uint8_t, 512> block{};
        std::copy(out.begin(), out.end(), block.begin());
        const std::string name = ZeroTerminated(block.data(), 15);
        if (c.faults.scsi_send_fail.Take()) {
            Log(c, "scsi", Printable(name), 0, "send refused (fault)");
            return r;
        }
        HandleMscCommand(c, block);
        r.ok = true;
        return r;
    }
    if (is(reply_cdb) && data_in && length == 512) {
        if (c.faults.scsi_reply_fail.Take()) {
            c.scsi_reply_ready = false;
            Log(c, "scsi", "reply", 0, "reply refused (fault)");
            return r;
        }
        r.data.assign(512, 0);
        if (c.scsi_reply_ready)
            std::copy(c.scsi_reply.begin(), c.scsi_reply.end(), r.data.begin());
        c.scsi_reply_ready = false;
        r.ok = true;
        return r;
    }
    if (cdb.size() >= 6 && cdb[0] == 0x12 && data_in) {  // INQUIRY
        Bytes d(36, 0);
        d[2] = 0x02;
        d[4] = 31;
        d[1] = 0x80;  // removable
        std::memcpy(&d[8], "AMBARELL", 8);
        std::memcpy(&d[16], "A9_DSC_EVK_PLATF", 16);
        std::memcpy(&d[32], "1000", 4);
        d.resize(std::min<std::size_t>(d.size(), length));
        r.data = d;
        r.ok = true;
        return r;
    }
    if (cdb.size() >= 6 && cdb[0] == 0x00) {  // TEST UNIT READY
        r.ok = true;
        return r;
    }
    Log(c, "scsi", "cdb " + Hex(cdb.data(), cdb.size()), 0, "unsupported request");
    return r;
}

void World::HandleMscCommand(Camera& c, const std::array<std::uint8_t, 512>& block)
{
    const std::string name = ZeroTerminated(block.data(), 15);
    std::array<std::uint8_t, 512> reply = block;
    bool ok = false;
    std::string detail;
    if (block[15] != 0) {
        detail = "byte 15 of the request is not 0";
    } else if (name == "chk_psw") {
        const std::string given = ZeroTerminated(block.data() + 16, 16);
        detail = "password=" + Printable(given);
        ok = given == c.password;
        c.msc_authed = ok;
    } else if (name == "set_led" || name == "reboot") {
        if (!c.msc_authed) {
            detail = "not authenticated";
        } else if (name == "set_led") {
            detail = "code=" + Hex(block.data() + 16, 1);
            c.led.push_back({NowMs(), "msc", block[16]});
            if (c.led.size() > kLedLimit)
                c.led.erase(c.led.begin());
            ok = true;
        } else {
            c.leave_at = NowMs() + timing_.leave_ms;
            ok = true;
        }
    } else {
        detail = "unknown command";
    }
    if (ok && c.faults.scsi_reject.Active() &&
        (c.faults.scsi_reject_command.empty() || c.faults.scsi_reject_command == name) && c.faults.scsi_reject.Take()) {
        detail += " (rejected by fault)";
        ok = false;
        if (name == "reboot")
            c.leave_at = 0;
    }
    reply[15] = ok ? '3' : '0';
    c.scsi_reply = reply;
    c.scsi_reply_ready = true;
    Log(c, "scsi", Printable(name), ok ? 1 : 0, detail);
}

// ---------------------------------------------------------------------------
// Run-time changes

std::string World::Plug(const std::string& camera, const Location* at, const std::string& mode)
{
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    Location where = at ? *at : c->at;
    auto spot = Resolve(where);
    if (!spot)
        return "no such place on the bus";
    if (BehindUnpluggedHub(spot->first, spot->second))
        return "that place is behind a disconnected hub";
    for (const auto& other : cameras_)
        if (&other != c && other.plugged && Resolve(other.at) == spot)
            return "camera " + other.name + " already sits there";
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
    if (!c->plugged)
        return {};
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

std::string World::AddCamera(const Json& spec)
{
    try {
        Json all = ToJson();
        Json cam = spec;
        all["cameras"].push_back(cam);
        World probe(dir_);
        probe.FromJson(all);  // validates names and values
        Camera c = probe.cameras_.back();
        fs::create_directories(StoredVolume(c));
        GenerateFiles(c, cam);
        c.uid = 0;
        c.mounted = false;
        c.letter = 0;
        cameras_.push_back(c);
        Camera& added = cameras_.back();
        WriteIdFile(added);
        if (added.plugged) {
            auto spot = Resolve(added.at);
            if (!spot)
                return "no such place on the bus";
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
        return e.what();
    }
}

std::string World::Change(const std::string& camera, const std::vector<std::pair<std::string, std::string>>& changes)
{
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    try {
        bool ids = false;
        for (const auto& [key, value] : changes) {
            if (key == "firmware") {
                c->firmware = static_cast<std::uint16_t>(ToInt(value));
                if (c->OnBus() && c->mode == "simple")
                    c->uid = next_uid_++;  // the new firmware enumerates as a new device
            } else if (key == "camera_id") {
                PutField(c->basic, 0, 8, Unescape(value));
                ids = true;
            } else if (key == "user_id") {
                PutField(c->basic, 8, 86, Unescape(value));
                ids = true;
            } else if (key == "camera_id_hex" || key == "user_id_hex") {
                Bytes raw = BytesFromHex(value);
                std::string s(raw.begin(), raw.end());
                if (key == "camera_id_hex")
                    PutField(c->basic, 0, 8, s);
                else
                    PutField(c->basic, 8, 86, s);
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
        ApplyFault(c->faults, fault, value);
    } catch (const std::exception& e) {
        return e.what();
    }
    if (fault == "idtxt")
        WriteIdFile(*c);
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
    Faults& f = c->faults;
    if (fault.empty() || fault == "all") {
        f = Faults{};
    } else if (fault == "reject_auth") {
        f.reject_auth = {};
    } else if (fault == "command_status" || fault == "status") {
        f.command_status.clear();
    } else if (fault == "no_answer") {
        f.no_answer = {};
    } else if (fault == "msdc_fail") {
        f.msdc_fail = {};
    } else if (fault == "open_fail") {
        f.open_fail = {};
    } else if (fault == "scsi_send_fail") {
        f.scsi_send_fail = {};
    } else if (fault == "scsi_reply_fail") {
        f.scsi_reply_fail = {};
    } else if (fault == "scsi_reject") {
        f.scsi_reject = {};
    } else if (fault == "idtxt") {
        f.idtxt.clear();
    } else if (fault == "no_return") {
        f.no_return = false;
    } else if (fault == "vanish") {
        f.vanish_after_files = f.vanish_after_ms = 0;
    } else if (fault == "read_rate") {
        f.read_rate = 0;
    } else {
        return "unknown fault: " + fault;
    }
    WriteIdFile(*c);
    if (c->mounted && on_mount)
        on_mount(*c, VolumePath(*c));
    Log(*c, "sim", "clear", 1, fault.empty() ? "all" : fault);
    dirty_ = true;
    return {};
}

std::string World::AddFile(const std::string& camera, const std::string& path, std::uint64_t size)
{
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    if (path.empty() || path.find("..") != std::string::npos || path[0] == '/')
        return "file paths stay inside the volume";
    const fs::path p = VolumePath(*c) / path;
    fs::create_directories(p.parent_path());
    const Bytes data = GeneratedContent(c->serial + "/" + path, size);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return out ? std::string() : "cannot write " + p.string();
}

std::string World::RemoveFile(const std::string& camera, const std::string& path)
{
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    if (path.empty() || path.find("..") != std::string::npos || path[0] == '/')
        return "file paths stay inside the volume";
    std::error_code ec;
    if (fs::remove_all(VolumePath(*c) / path, ec) == 0)
        return "no file " + path;
    return {};
}

std::string World::AddDrive(char letter, const std::string& type)
{
    if (letter < 'A' || letter > 'Z')
        return "a drive letter is one of A to Z";
    static const std::set<std::string> types = {"fixed", "removable", "remote", "cdrom", "ramdisk"};
    if (!types.count(type))
        return "drive type must be fixed, removable, remote, cdrom or ramdisk";
    if (DriveAt(letter))
        return std::string("letter ") + letter + " is in use";
    int number = 1;
    for (const auto& d : drives_)
        number = std::max(number, d.number + 1);
    drives_.push_back({letter, type, number});
    fs::create_directories(DriveFolder(letter));
    dirty_ = true;
    return {};
}

std::string World::RemoveDrive(char letter)
{
    auto it = std::find_if(drives_.begin(), drives_.end(), [&](const Drive& d) { return d.letter == letter; });
    if (it == drives_.end())
        return std::string("no extra drive ") + letter;
    drives_.erase(it);
    RemoveAll(DriveFolder(letter));
    dirty_ = true;
    return {};
}

std::string World::PlugHub(const std::string& hub, bool plugged)
{
    Hub* h = nullptr;
    for (auto& candidate : hubs_)
        if (candidate.name == hub)
            h = &candidate;
    if (!h)
        if (const Hub* station = FindStation(hub))
            h = const_cast<Hub*>(station);
    if (!h)
        return "no hub " + hub;
    if (h->plugged == plugged)
        return {};
    if (!plugged) {
        // The cameras below go with it; they stay out when the hub returns.
        for (auto& c : cameras_) {
            if (!c.plugged)
                continue;
            auto where = Resolve(c.at);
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

// ---------------------------------------------------------------------------
// Status

Json World::Status()
{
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
        if (auto where = Resolve(c.at)) {
            cj["bus"] = where->first;
            cj["path"] = PathText(where->second);
        }
        cj["on_bus"] = c.OnBus();
        cj["mode"] = !c.plugged ? "unplugged" : c.away ? "switching to " + c.mode : c.mode;
        if (c.leave_at)
            cj["leaving_in_ms"] = std::max<Ms>(0, c.leave_at - now);
        if (c.away)
            cj["returning_in_ms"] = c.return_at ? std::max<Ms>(0, c.return_at - now) : -1;
        char fw[8];
        std::snprintf(fw, sizeof(fw), "0x%04X", c.firmware);
        cj["firmware"] = fw;
        cj["camera_id"] = Printable(CameraIdOf(c.basic));
        cj["user_id"] = Printable(UserIdOf(c.basic));
        cj["password"] = c.password;
        Json settings = Json::array();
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
        Json files = Json::array();
        std::error_code ec;
        const fs::path root = VolumePath(c);
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code sec;
            if (it->is_regular_file(sec))
                files.push_back({{"path", fs::relative(it->path(), root, sec).generic_string()},
                                 {"size", it->file_size(sec)}});
        }
        std::sort(files.begin(), files.end(), [](const Json& a, const Json& b) { return a["path"] < b["path"]; });
        cj["files"] = files;
        cj["faults"] = FaultsJson(c.faults);
        cams.push_back(cj);
    }
    j["cameras"] = cams;
    return j;
}

}  // namespace sim
