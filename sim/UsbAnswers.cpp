// The world on the USB bus: the device list the libusb stand-in shows, the
// standard descriptors, opening and resetting devices, the faults of the
// library as a whole, and the control protocol a camera in simple mode speaks.

#include <algorithm>
#include <cctype>
#include <set>

#include "sim/World.h"

namespace sim {

namespace {

// UsbList gives a listed camera one of these two identities: the first pair while its mode is
// "simple", the second in any other mode.
constexpr std::uint16_t kCameraVid = 0x4255, kCameraPid = 0x0001;
constexpr std::uint16_t kMscVid = 0x2588, kMscPid = 0xF600;

// These names serve the log; what a command does is settled by the switch in HandleBlock. cmd is
// the block's code byte minus 0x10, so 0x17 gives 7, GetBasicInfo. A null result makes HandleBlock
// log "command N" instead.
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

// The device descriptor (kind 1) or a string descriptor (kind 3) of a listed
// device; empty when it has no such descriptor.
Bytes Descriptor(const UsbEntry& dev, int kind, int idx)
{
    Bytes d;
    if (kind == 1) {
        // Two-byte values go low byte first, as USB wants: vid 0x4255 becomes 55 42. Near the end
        // come the string indices for maker (1), product (2) and serial (3, or 0 when the device
        // has none).
        d = {18, 1, 0x00, 0x02, dev.device_class, 0, 0, 64,
             static_cast<std::uint8_t>(dev.vid), static_cast<std::uint8_t>(dev.vid >> 8),
             static_cast<std::uint8_t>(dev.pid), static_cast<std::uint8_t>(dev.pid >> 8),
             static_cast<std::uint8_t>(dev.bcd), static_cast<std::uint8_t>(dev.bcd >> 8),
             1, 2, static_cast<std::uint8_t>(dev.serial.empty() ? 0 : 3), 1};
    } else if (kind == 3) {
        // The indices must match those in the device descriptor. Any other index, or an empty
        // serial, leaves s empty, and Control turns the empty result into kPipe.
        std::string s = idx == 1 ? "Tesrin" : idx == 2 ? dev.product : idx == 3 ? dev.serial : "";
        if (idx == 0) {
            // String 0 is the list of languages, here the single entry 0x0409, US English.
            d = {4, 3, 0x09, 0x04};
        } else if (!s.empty()) {
            // The length counts the two header bytes and two bytes per character: "Tesrin" gives
            // 14. It has to fit in one byte, which limits a text to 126 characters.
            d.push_back(static_cast<std::uint8_t>(2 + 2 * s.size()));
            d.push_back(3);
            for (char ch : s) {
                d.push_back(static_cast<std::uint8_t>(ch));
                d.push_back(0);
            }
        }
    }
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// The bus

std::vector<UsbEntry> World::UsbList()
{
    // The list is built anew on each call from the hubs, devices and cameras, so it follows every
    // plug and unplug without a cache to keep up to date.
    std::vector<UsbEntry> list;
    std::set<int> buses;
    // Noting the bus here too gives a root hub to a bus on which only a camera sits.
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
        // One hub can show as several chained devices. The first uid sits at the hub's own path,
        // uid i at port i below it: path 1.2 with three uids gives 1.2, 1.2.1 and 1.2.2.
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
        // A camera's place may be given by hub or dock, so it has to be turned into a bus and path
        // first; a camera whose place does not resolve is left out.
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
    // Paths compare port by port, so a device comes before those behind it: 1.2, then 1.2.1, then
    // 1.3.
    std::sort(list.begin(), list.end(), [](const UsbEntry& a, const UsbEntry& b) {
        return std::tie(a.bus, a.path) < std::tie(b.bus, b.path);
    });
    std::vector<UsbEntry> all;
    for (int bus : buses) {
        UsbEntry root;
        // The bus number doubles as the root hub's uid, and the parent links below rely on that.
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
        // For path 1.2.3 this is 1.2. For a single port it is empty and the root hub set above
        // stays the parent. Each path needs at least one port, or end() - 1 would be out of range.
        std::vector<int> up(e.path.begin(), e.path.end() - 1);
        for (const auto& p : list)
            if (p.bus == e.bus && p.path == up && !up.empty())
                e.parent = p.uid;
        // The result lies between 2 and 121: clear of the root hub's 1 and within USB's limit of
        // 127. Uid 245 gives 7, and a device keeps its address as long as it keeps its uid.
        e.address = static_cast<int>(e.uid % 120) + 2;
        all.push_back(e);
    }
    return all;
}

// Root hubs count as present under their bus number; a device behind an unplugged hub does not.
bool World::UsbPresent(std::uint64_t uid)
{
    for (const auto& e : UsbList())
        if (e.uid == uid)
            return true;
    return false;
}

// Returns 0 or a negative error code in libusb's manner. The fault is asked only once the device
// is known to be present, so opening an absent camera does not use it up.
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

// A reset ends the camera's login and drops an answer not yet read, so the host has to
// authenticate again and send its command anew.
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

// Any name other than "init_fail" draws on the list fault.
bool World::TakeBusFault(const std::string& name)
{
    Count& c = name == "init_fail" ? init_fail_ : list_fail_;
    if (!c.Take())
        return false;
    dirty_ = true;
    return true;
}

// Returns an empty text on success, else the message. The count replaces the old one rather than
// adding to it.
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

// ---------------------------------------------------------------------------
// Control transfers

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
    // Bit 7 of the request type is the direction, set when the device sends. Bits 5 and 6 are both
    // zero for a standard request, which every listed device answers, hubs included.
    const bool in = request_type & 0x80;
    // Standard GET_DESCRIPTOR for the device descriptor and strings.
    if ((request_type & 0x60) == 0 && request == 6 && in) {
        // The high byte of value is the descriptor type, the low byte its index: 0x0302 asks for
        // string 2.
        Bytes d = Descriptor(*dev, value >> 8, value & 0xFF);
        if (d.empty()) {
            r.code = kPipe;
            return r;
        }
        // A host may ask for less than the whole, such as the first 8 of 18 bytes; the length byte
        // inside still tells the full size.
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
        // Both the announced length and the data must be exactly one block.
        if (length != 256 || out.size() != 256) {
            r.code = kPipe;
            return r;
        }
        std::array<std::uint8_t, 256> block{};
        std::copy(out.begin(), out.end(), block.begin());
        HandleBlock(*c, block);
        // The transfer succeeds even when the camera refuses the command; the host learns of that
        // from the status byte of the answer it reads next.
        r.code = 256;
        return r;
    }
    if (request_type == 0xC0) {
        r.latency_ms = TimingOf(*c).answer_ms;
        // An answer can be read once. A second read, or one without a command before it, reports
        // no answer, with the latency still filled in.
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

// Runs one command block and prepares the answer that the next read in Control fetches. The answer
// has the request's layout: 0xA1, code, status, code again, then the payload from byte 4. Every
// path runs to the end, so even a malformed block is answered and logged.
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
    // The code byte is repeated as a check: A1 17 00 17 is a proper GetBasicInfo. Codes below 0x10
    // are refused because cmd would be negative.
    const bool well_formed = block[0] == 0xA1 && block[1] == block[3] && block[1] >= 0x10 && block[2] == 0;
    if (!well_formed) {
        name = "malformed block";
        detail = Hex(block.data(), 4);
        c.authed = false;
    } else if (cmd == 2) {
        // The password fills at most bytes 4 to 14 of the block, directly before the mark in byte
        // 15.
        const std::string given = ZeroTerminated(payload, 11);
        detail = "password=" + Printable(given);
        if (block[15] != 0x01) {
            detail += " (byte 15 is not 0x01)";
        } else if (c.faults.reject_auth.Take()) {
            detail += " (rejected by fault)";
        } else if (given == c.password) {
            status = 1;
        }
        // A failed attempt also ends an earlier login.
        c.authed = status == 1;
    } else if (!c.authed) {
        detail = "not authenticated";
    } else {
        // A login is good for one command, whether that succeeds or not. Reading the basic info
        // and then setting the clock takes Authenticate, GetBasicInfo, Authenticate, SetClock.
        c.authed = false;
        auto forced = c.faults.command_status.find(cmd);
        if (forced != c.faults.command_status.end() && forced->second.second.Take()) {
            // The switch is skipped, so the camera's state stays as it was even when the forced
            // status is 1.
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
                // ID.txt holds the camera and user ids just changed, so it is written again.
                WriteIdFile(c);
                status = 1;
                break;
            case 12: {
                std::string digits(reinterpret_cast<const char*>(payload), 14);
                detail = Printable(digits);
                // The 14 characters must be followed by a zero byte; otherwise the clock stays as
                // it was and the status is 0.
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
                    // Only the time of leaving is noted here, so the camera is still there for the
                    // host to fetch the answer.
                    c.leave_at = NowMs() + TimingOf(c).leave_ms;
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
                // "abc123" is accepted; "abc12" and "abc-12" leave the old password in force with
                // status 0. The unsigned char matters because isalnum is undefined for negative
                // values.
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
                AddLed(c, "simple", payload[0]);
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
    // Cleared for each block, so a fault on an earlier command does not hide this answer.
    c.withhold = false;
    // Take comes last so that a command the fault is not meant for does not use it up; 0 stands
    // for every command. The command has already been carried out by now, and only its answer is
    // lost.
    if (c.faults.no_answer.Active() && (c.faults.no_answer_command == 0 || c.faults.no_answer_command == cmd) &&
        c.faults.no_answer.Take()) {
        c.withhold = true;
        detail += detail.empty() ? "no answer (fault)" : " / no answer (fault)";
    }
    Log(c, "usb", name, status, detail);
}

}  // namespace sim
