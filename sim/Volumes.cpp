// The cameras' volumes and the drive letters: mounting a volume under a free
// letter, ID.txt, the disks and drives the device services list, the SCSI
// requests a camera in MSC mode answers, and the files of a volume.

#include "sim/Volumes.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "sim/World.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// A socket file: it exists, but opening it fails for every user, root included.
bool MakeUnopenable(const fs::path& p)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string s = p.string();
    // The path and its closing zero must fit the fixed field of the address, about a hundred
    // bytes. A longer one yields no file.
    if (s.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // Binding is what creates the file, and it stays on disk after the socket is closed. The path
    // must be free beforehand, since bind refuses an existing one.
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// A leading slash is refused because joining an absolute path to the volume folder would drop the
// folder, and an empty path would mean the volume itself. Any ".." is refused, even inside a name
// such as "a..b".
bool SafeRelative(const std::string& path)
{
    return !path.empty() && path.find("..") == std::string::npos && path[0] != '/';
}

}  // namespace

// The bytes depend on the seed alone, so a file can be generated again and compared without being
// kept. A shorter size gives the start of the longer content.
Bytes GeneratedContent(const std::string& seed, std::uint64_t size)
{
    // The seed is hashed into the 64-bit starting state; the multiplication wraps on purpose.
    std::uint64_t x = 1469598103934665603ull;
    for (unsigned char c : seed)
        x = (x ^ c) * 1099511628211ull;
    Bytes out(size);
    for (std::uint64_t i = 0; i < size; ++i) {
        // One xorshift step per byte, of which bits 32 to 39 are used.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<std::uint8_t>(x >> 32);
    }
    return out;
}

// The content is built in memory before it is written. An existing file is replaced. A failure to
// create the parent folder throws, while a failure to open or write returns false.
bool WriteGenerated(const fs::path& file, const std::string& seed, std::uint64_t size)
{
    fs::create_directories(file.parent_path());
    const Bytes data = GeneratedContent(seed, size);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// Errors are dropped, and a path that does not exist is no error.
void RemoveAll(const fs::path& p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
}

Json VolumeFiles(const fs::path& root)
{
    Json files = Json::array();
    std::error_code ec;
    // The error-code forms keep the walk from throwing: a missing root gives an empty array, and
    // an error midway ends the list with what was found so far.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code sec;
        if (!it->is_regular_file(sec))
            continue;
        Json file = {{"path", fs::relative(it->path(), root, sec).generic_string()}, {"size", it->file_size(sec)}};
        constexpr fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        // Read-only means that nobody may write: mode 0444 is marked, 0644 is not. The key is left
        // out for writable files.
        if ((it->status(sec).permissions() & writable) == fs::perms::none)
            file["read_only"] = true;
        files.push_back(file);
    }
    // Directory order is unspecified, so sorting is what makes two listings comparable.
    std::sort(files.begin(), files.end(), [](const Json& a, const Json& b) { return a["path"] < b["path"]; });
    return files;
}

// ---------------------------------------------------------------------------
// Volume folders and letters

fs::path World::DriveFolder(char letter) const
{
    return dir_ / "drives" / std::string(1, letter);
}

// The folder moves when the camera is mounted or unmounted, so a path obtained before either must
// not be used after it.
fs::path World::VolumePath(const Camera& c) const
{
    return c.mounted ? DriveFolder(c.letter) : StoredVolume(c);
}

// Hands out the first letter from D that neither an extra drive nor a mounted camera holds: with D
// and E taken it gives F. A to C are never given to a camera, and 0 means that none is left.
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
    // The device name is made at the first mount and kept for later ones; a counter of 0x1F gives
    // \Device\0000001F. It comes before the search for a letter because Disks lists a camera that
    // has a name even if no letter was free.
    if (c.pdo.empty()) {
        char pdo[32];
        std::snprintf(pdo, sizeof(pdo), "\\Device\\%08X", next_pdo_++);
        c.pdo = pdo;
        dirty_ = true;
    }
    const char letter = FreeLetter();
    if (!letter)
        return;
    // This must come before the rename: the camera is not yet mounted, so the file goes into the
    // stored folder and moves along with it.
    WriteIdFile(c);
    const fs::path target = DriveFolder(letter);
    // A leftover folder under the letter would make the rename fail.
    RemoveAll(target);
    fs::create_directories(target.parent_path());
    fs::create_directories(StoredVolume(c));
    fs::rename(StoredVolume(c), target);
    c.letter = letter;
    c.mounted = true;
    c.msc_authed = false;
    Log(c, "bus", "mount", 1, std::string(1, letter) + ": " + c.pdo);
    must_save_ = true;
    // Called once the letter and the mounted flag are set, so the callback sees the camera as
    // mounted.
    if (on_mount)
        on_mount(c, target);
    dirty_ = true;
}

void World::Unmount(Camera& c)
{
    if (!c.mounted)
        return;
    const fs::path from = DriveFolder(c.letter);
    // Called while the files are still under the drive letter, before anything is moved.
    if (on_unmount)
        on_unmount(c, from);
    // The stored folder has to make way, as the rename cannot replace a folder with files in it.
    RemoveAll(StoredVolume(c));
    std::error_code ec;
    fs::rename(from, StoredVolume(c), ec);
    // If the move fails, the camera carries on with an empty stored volume.
    if (ec)
        fs::create_directories(StoredVolume(c));
    // Logged before the letter is cleared, since the text needs it.
    Log(c, "bus", "unmount", 1, std::string(1, c.letter) + ":");
    must_save_ = true;
    c.mounted = false;
    c.letter = 0;
    c.msc_authed = false;
    c.scsi_reply_ready = false;
    dirty_ = true;
}

// Writes ID.txt anew into the folder the volume has now, mounted or stored, in the form the idtxt
// fault asks for.
void World::WriteIdFile(const Camera& c)
{
    const fs::path p = VolumePath(c) / "ID.txt";
    fs::create_directories(p.parent_path());
    // What is there may be a file, a folder or a socket from an earlier fault, so it is removed
    // whatever it is. The socket case also needs the path free.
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
    // Any mode not handled so far gives the regular file: ids A1 and U7 with the line ending \r\n
    // give "A1\r\nU7\r\n".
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
        // What Windows would call a USB stick and an internal disk.
        static const struct {
            const char* type;
            const char* interface_path;
            const char* instance_id;
        } kinds[] = {
            {"removable",
             "\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_8.07#%08d&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
             "USBSTOR\\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_8.07\\%08d&0"},
            {"fixed", "\\\\?\\scsi#disk&ven_nvme&prod_ssd_1tb#4&1a2b3c4d&0&%06d#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
             "SCSI\\DISK&VEN_NVME&PROD_SSD_1TB\\4&1A2B3C4D&0&%06d"},
        };
        // Drives of type remote, cdrom and ramdisk match neither kind, so they have a letter but
        // no disk.
        for (const auto& kind : kinds) {
            if (d.type != kind.type)
                continue;
            char iface[256], inst[256], pdo[32];
            // The drive number fills the pattern of its kind, padded with zeros: 3 becomes
            // 00000003 for a removable disk and 000003 for a fixed one.
            std::snprintf(iface, sizeof(iface), kind.interface_path, d.number);
            std::snprintf(inst, sizeof(inst), kind.instance_id, d.number);
            std::snprintf(pdo, sizeof(pdo), "\\Device\\%08X", 0x20 + d.number);
            disks.push_back({iface, inst, pdo, {}});
        }
    }
    for (const auto& c : cameras_) {
        // Being mounted is not required: a camera that found no free letter is still a disk.
        if (!c.OnBus() || c.mode != "msc" || c.pdo.empty())
            continue;
        std::string lower = c.serial;
        // The interface path carries the serial in lower case, the instance id as it is.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        std::string usb;
        if (auto where = Resolve(c.at))
            usb = std::to_string(where->first) + ":" + PathText(where->second);
        disks.push_back({"\\\\?\\usbstor#disk&ven_ambarell&prod_a9_dsc_evk_platf&rev_1000#" + lower +
                             "&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
                         "USBSTOR\\DISK&VEN_AMBARELL&PROD_A9_DSC_EVK_PLATF&REV_1000\\" + c.serial + "&0", c.pdo,
                         usb});
    }
    return disks;
}

// Bit 0 is A, bit 1 is B and so on, the form of Windows' GetLogicalDrives: D and F give 0x28.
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

// Looks at the extra drives first, then at the mounted cameras; an unused letter gives nullopt.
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

std::string World::AddDrive(char letter, const std::string& type)
{
    // Capitals only, as DriveMask counts its bits from 'A'.
    if (letter < 'A' || letter > 'Z')
        return "a drive letter is one of A to Z";
    static const std::set<std::string> types = {"fixed", "removable", "remote", "cdrom", "ramdisk"};
    if (!types.count(type))
        return "drive type must be fixed, removable, remote, cdrom or ramdisk";
    if (DriveAt(letter))
        return std::string("letter ") + letter + " is in use";
    // One above the highest number in use: with 1 and 4 present the new drive gets 5. The number
    // of a removed drive can come back if it was the highest.
    int number = 1;
    for (const auto& d : drives_)
        number = std::max(number, d.number + 1);
    drives_.push_back({letter, type, number});
    fs::create_directories(DriveFolder(letter));
    dirty_ = true;
    return {};
}

// Works on extra drives only, so a camera's letter gets the error text. The drive's folder is
// deleted with all its files.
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

// ---------------------------------------------------------------------------
// SCSI through the volume of a camera in MSC mode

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
    return CameraScsi(*cam, cdb, data_in, length, out);
}

// Reaches the camera by its uid, so it works without a drive letter, and logs each request before
// it is carried out.
ScsiResult World::ScsiForDevice(std::uint64_t uid, const Bytes& cdb, bool data_in, std::uint32_t length,
                                const Bytes& out)
{
    Camera* c = CameraByUid(uid);
    if (!c || c->mode != "msc" || cdb.empty())
        return {};
    Log(*c, "scsi", "cdb", 1, Hex(cdb.data(), cdb.size()) + (data_in ? " in " : " out ") + std::to_string(length));
    return CameraScsi(*c, cdb, data_in, length, out);
}

// A command takes two requests: send_cdb brings a 512-byte block, and reply_cdb then fetches the
// reply that HandleMscCommand left. The plain SCSI requests follow after these.
ScsiResult World::CameraScsi(Camera& c, const Bytes& cdb, bool data_in, std::uint32_t length, const Bytes& out)
{
    ScsiResult r;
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
        // The count goes down only when the name matches. With a skip of 2, two such commands pass
        // and the third pulls the camera out. Clearing the name lets this happen once.
        if (!c.faults.vanish_command.empty() && name == c.faults.vanish_command &&
            c.faults.vanish_command_skip-- <= 0) {
            // Taken out as the command reaches it: the command is not taken.
            c.faults.vanish_command.clear();
            Log(c, "scsi", Printable(name), 0, "camera pulled out (fault)");
            Unplug(c.name, "vanished");
            return r;
        }
        HandleMscCommand(c, block);
        r.ok = true;
        return r;
    }
    if (is(reply_cdb) && data_in && length == 512) {
        if (c.faults.scsi_reply_fail.Take()) {
            // A refused read also loses the waiting reply, so repeating the read does not bring it
            // back.
            c.scsi_reply_ready = false;
            Log(c, "scsi", "reply", 0, "reply refused (fault)");
            return r;
        }
        // With no reply waiting the read still succeeds and returns 512 zeros. A reply is handed
        // out once.
        r.data.assign(512, 0);
        if (c.scsi_reply_ready)
            std::copy(c.scsi_reply.begin(), c.scsi_reply.end(), r.data.begin());
        c.scsi_reply_ready = false;
        r.ok = true;
        return r;
    }
    if (cdb.size() >= 6 && cdb[0] == 0x12 && data_in) {  // INQUIRY
        // Standard inquiry data of 36 bytes. Byte 4 counts what follows it, 36 - 5 = 31. Vendor,
        // product and revision are fields of 8, 16 and 4 characters without closing zeros.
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

// The reply is the request block with byte 15 replaced by the result, so the name and data come
// back unchanged.
void World::HandleMscCommand(Camera& c, const std::array<std::uint8_t, 512>& block)
{
    const std::string name = ZeroTerminated(block.data(), 15);
    std::array<std::uint8_t, 512> reply = block;
    bool ok = false;
    std::string detail;
    // Byte 15 closes the name in the request and carries the result in the reply.
    if (block[15] != 0) {
        detail = "byte 15 of the request is not 0";
    } else if (name == "chk_psw") {
        const std::string given = ZeroTerminated(block.data() + 16, 16);
        detail = "password=" + Printable(given);
        ok = given == c.password;
        // Unlike the login in simple mode, this one holds for any number of commands until a wrong
        // password, a mount or an unmount ends it.
        c.msc_authed = ok;
    } else if (name == "set_led" || name == "reboot") {
        if (!c.msc_authed) {
            detail = "not authenticated";
        } else if (name == "set_led") {
            detail = "code=" + Hex(block.data() + 16, 1);
            AddLed(c, "msc", block[16]);
            ok = true;
        } else {
            c.leave_at = NowMs() + TimingOf(c).leave_ms;
            ok = true;
        }
    } else {
        detail = "unknown command";
    }
    // The fault strikes after the command has run: an LED code stays recorded and a login stays
    // valid, while a reboot is called off by clearing leave_at. Take comes last, so other commands
    // do not use the fault up.
    if (ok && c.faults.scsi_reject.Active() &&
        (c.faults.scsi_reject_command.empty() || c.faults.scsi_reject_command == name) && c.faults.scsi_reject.Take()) {
        detail += " (rejected by fault)";
        ok = false;
        if (name == "reboot")
            c.leave_at = 0;
    }
    // The result is a character, not a number: '3' for done, '0' for refused.
    reply[15] = ok ? '3' : '0';
    c.scsi_reply = reply;
    c.scsi_reply_ready = true;
    Log(c, "scsi", Printable(name), ok ? 1 : 0, detail);
}

// ---------------------------------------------------------------------------
// Files of a camera's volume

std::string World::AddFile(const std::string& camera, const std::string& path, std::uint64_t size)
{
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    if (!SafeRelative(path))
        return "file paths stay inside the volume";
    const fs::path p = VolumePath(*c) / path;
    // The serial is part of the seed, so the same path has different content on two cameras but
    // the same content each time it is written on one.
    return WriteGenerated(p, c->serial + "/" + path, size) ? std::string() : "cannot write " + p.string();
}

std::string World::RemoveFile(const std::string& camera, const std::string& path)
{
    Camera* c = FindCamera(camera);
    if (!c)
        return "no camera " + camera;
    if (!SafeRelative(path))
        return "file paths stay inside the volume";
    std::error_code ec;
    // The path may also name a folder, which goes with everything in it. A count of 0 means that
    // nothing was there.
    if (fs::remove_all(VolumePath(*c) / path, ec) == 0)
        return "no file " + path;
    return {};
}

}  // namespace sim
