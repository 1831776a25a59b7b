/*
 * Presents the disks found in sysfs and the mounts found in mountinfo as lettered drives: C for
 * the file system mounted at /, D to Z for removable volumes. ListDisks reads sysfs and also asks
 * for unmounted cameras to be mounted, by default through a udisksctl process that a thread of its
 * own watches. The drive queries take lock_ and run RefreshLocked first, so they follow the
 * present mounts, while drives_ keeps a volume's letter from call to call. OpenVolume flushes a
 * volume and opens its whole disk for SCSI commands. StopWork ends and joins the watchers.
 */
#include "platform/linux/LinuxDeviceServices.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <wx/log.h>

// Handed to posix_spawnp below, so that udisksctl runs with this process's environment; POSIX
// leaves the declaration to the program.
extern char** environ;

namespace platform {

namespace fs = std::filesystem;

namespace {

// USB identity of a camera in mass-storage mode.
constexpr std::string_view kCameraVendorId = "2588";
constexpr std::string_view kCameraProductId = "f600";

// How long one "udisksctl mount" may take before it is given up.
constexpr std::chrono::seconds kMountTimeLimit{20};

// Letters from here to Z go to removable volumes, 23 at most; C stays outside that range for the
// file system mounted at /.
constexpr char kFirstRemovableLetter = 'D';
constexpr char kSystemLetter = 'C';

std::string Trim(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// One sysfs attribute, trimmed; empty when it cannot be read.
std::string ReadAttribute(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return Trim(text.str());
}

// A USB device's place from its sysfs "busnum" and "devpath" ("1.4.2": the
// port numbers from the root hub down, as libusb gives them).
std::optional<UsbPortPath> UsbPortOf(const std::string& busnum, const std::string& devpath)
{
    UsbPortPath place;
    try {
        const int bus = std::stoi(busnum);
        if (bus < 1 || bus > 255 || devpath.empty())
            return std::nullopt;
        place.bus = static_cast<std::uint8_t>(bus);
        std::size_t pos = 0;
        // The bound includes the end of the text so that a trailing dot is not overlooked: "1."
        // comes round once more with an empty piece, stoi throws and the result is empty. "1.4.2"
        // gives the ports 1, 4 and 2, after which pos is one past the end.
        while (pos <= devpath.size()) {
            const std::size_t dot = std::min(devpath.find('.', pos), devpath.size());
            const int port = std::stoi(devpath.substr(pos, dot - pos));
            if (port < 1 || port > 255 || place.ports.size() == 7)
                return std::nullopt;
            place.ports.push_back(static_cast<std::uint8_t>(port));
            pos = dot + 1;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return place;
}

// An entry that cannot be examined counts as absent; no exception leaves here.
bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// A SCSI identity string as it appears in a device-interface name: trimmed,
// with blanks, control characters and separators as underscores.
std::string InterfaceName(const std::string& text)
{
    // Trimming comes first, or padding would turn into underscores: "ACME   " becomes "ACME",
    // while "Cam 2,0" becomes "Cam_2_0".
    std::string name = Trim(text);
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == ',' || c == '#' || c == '&' || c == '\\')
            c = '_';
    }
    return name;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is defined only for values an unsigned char can hold (and EOF), so a
               // negative char must be converted first.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Turns each backslash followed by three octal digits back into the byte it stands for, as
// mountinfo writes blanks in paths: "my\040cam" becomes "my cam", since 0*64 + 4*8 + 0 is 32. A
// backslash without three octal digits after it, or with a value above 255, is kept as it is.
std::string DecodeMountPath(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                const int value = (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0');
                if (value <= 0xFF) {
                    out.push_back(static_cast<char>(value));
                    i += 3;
                    continue;
                }
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Takes one mount from each line and skips lines that do not have the expected form. From "41 29
// 8:17 / /media/cam rw - vfat /dev/sdb1 rw" come mount id 41, device 8:17, root /, mount point
// /media/cam and source /dev/sdb1. The order of the lines is kept; RefreshLocked relies on it to
// find the topmost mount at /.
std::vector<MountEntry> ParseMountInfo(std::string_view text)
{
    std::vector<MountEntry> entries;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        // The number of optional fields varies, so the fields after them can only be counted from
        // the lone dash. It must have the six fixed fields before it and a type and a source after
        // it, or the indexes used below would miss.
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3)
            continue;
        MountEntry entry;
        try {
            entry.mount_id = std::stoi(f[0]);
        } catch (const std::exception&) {
            continue;
        }
        entry.device = f[2];
        entry.root = DecodeMountPath(f[3]);
        entry.mount_point = DecodeMountPath(f[4]);
        entry.source = DecodeMountPath(*(dash + 2));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// What sysfs says about the block devices at one moment.
struct LinuxDeviceServices::Snapshot {
    struct Block {
        std::string name;   // kernel name, e.g. "sdb1"
        std::string disk;   // its whole disk, e.g. "sdb"
        int partition = 0;  // partition number, 0 for a whole disk
    };
    struct Disk {
        std::string name;
        std::string interface_path;
        std::string instance_id;
        bool removable = false;
        bool camera = false;
        std::optional<UsbPortPath> usb_port;
    };
    // Both maps hold copies of the same blocks, but a block whose "dev" attribute could not be
    // read is found by name only.
    std::map<std::string, Block> by_device;  // "major:minor"
    std::map<std::string, Block> by_name;
    std::vector<Disk> disks;                 // in name order
    std::map<std::string, bool> removable;   // by disk name

    // The block device a mount comes from, if any.
    const Block* Source(const MountEntry& mount) const
    {
        // The device number comes first because it holds whatever name the mount was given as its
        // source.
        if (auto it = by_device.find(mount.device); it != by_device.end())
            return &it->second;
        // File systems such as btrfs report a device number of their own.
        constexpr std::string_view dev = "/dev/";
        if (mount.source.starts_with(dev)) {
            if (auto it = by_name.find(mount.source.substr(dev.size())); it != by_name.end())
                return &it->second;
        }
        return nullptr;
    }

    // Reads all block devices in one pass; empty only when the class folder cannot be opened. A
    // device that disappears during the pass is left out, and the rest still count.
    static std::optional<Snapshot> Read(const fs::path& sysfs)
    {
        std::error_code ec;
        fs::directory_iterator it(sysfs / "class" / "block", ec);
        if (ec)
            return std::nullopt;
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : it)
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());

        const fs::path devices = fs::weakly_canonical(sysfs / "devices", ec);
        Snapshot snapshot;
        for (const std::string& name : names) {
            // The entries of the class folder are links into the device tree. They have to be
            // resolved, because a partition's disk is known only from the folder above it there:
            // .../block/sdb/sdb1 belongs to sdb.
            const fs::path path = fs::canonical(sysfs / "class" / "block" / name, ec);
            if (ec)
                continue;
            Block block{name, name, 0};
            if (Exists(path / "partition")) {
                block.disk = path.parent_path().filename().string();
                try {
                    block.partition = std::stoi(ReadAttribute(path / "partition"));
                } catch (const std::exception&) {
                    // A number that cannot be read must not stay 0, or the partition would pass
                    // for a whole disk.
                    block.partition = 1;
                }
            }
            if (const std::string dev = ReadAttribute(path / "dev"); !dev.empty())
                snapshot.by_device[dev] = block;
            snapshot.by_name[name] = block;
            // Only whole disks backed by a device are described; loop devices and the like have no
            // "device" entry and stay out of the list, though mounts can still be traced to them
            // through the maps.
            if (block.partition == 0 && Exists(path / "device"))
                snapshot.disks.push_back(DescribeDisk(name, path, devices));
        }
        for (const Disk& disk : snapshot.disks)
            snapshot.removable[disk.name] = disk.removable;
        return snapshot;
    }

    // Gathers identity, USB place and removability of one whole disk from its attributes.
    // Attributes that cannot be read come back empty and leave their part of the names blank
    // instead of failing the disk.
    static Disk DescribeDisk(const std::string& name, const fs::path& path, const fs::path& devices)
    {
        std::error_code ec;
        const fs::path device = fs::canonical(path / "device", ec);
        Disk disk;
        disk.name = name;

        // The USB device, if any, is one of the disk's sysfs parents.
        bool usb = false;
        // Climbs from the disk's device towards the top of the tree and stops at the nearest
        // folder with both USB ids, which is the device itself and not a hub above it. A device
        // link that cannot be resolved skips the climb, and the disk then counts as neither USB
        // nor a camera.
        for (fs::path p = device; !ec && p.has_relative_path() && p != devices; p = p.parent_path()) {
            if (Exists(p / "idVendor") && Exists(p / "idProduct")) {
                usb = true;
                disk.camera = EqualIgnoringCase(ReadAttribute(p / "idVendor"), kCameraVendorId) &&
                              EqualIgnoringCase(ReadAttribute(p / "idProduct"), kCameraProductId);
                disk.usb_port = UsbPortOf(ReadAttribute(p / "busnum"), ReadAttribute(p / "devpath"));
                break;
            }
        }

        // SCSI disks name vendor, model and revision; others only some.
        std::string model = ReadAttribute(device / "model");
        if (model.empty())
            model = ReadAttribute(device / "name");
        std::string rev = ReadAttribute(device / "rev");
        if (rev.empty())
            rev = ReadAttribute(device / "firmware_rev");
        const std::string bus = usb ? "USBSTOR" : "SCSI";
        const std::string ids = "DISK&VEN_" + InterfaceName(ReadAttribute(device / "vendor")) + "&PROD_" +
                                InterfaceName(model) + "&REV_" + InterfaceName(rev);
        disk.interface_path = bus + "#" + ids + "#" + name;
        // The place in the device tree names the disk while it is present; the
        // kernel numbers a newly attached disk's SCSI host afresh.
        const fs::path place = !ec ? device.lexically_relative(devices) : fs::path(name);
        // Unlike the interface path, this identity does not contain the kernel name when the place
        // is known. MountCameraDisks keys its attempts by it, so a camera attached anew starts
        // with a fresh record.
        disk.instance_id = bus + "\\" + ids + "\\" + place.generic_string();
        // Many USB disks report themselves as fixed, so being on USB is enough.
        disk.removable = usb || ReadAttribute(path / "removable") == "1";
        return disk;
    }
};

namespace {

// A list that cannot be opened gives no mounts at all, which RefreshLocked treats like a system
// with nothing mounted.
std::vector<MountEntry> ReadMounts(const fs::path& mountinfo)
{
    std::ifstream in(mountinfo, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

// Starts "udisksctl mount -b <node>" without a shell, its output on a pipe;
// false (and logged) when it cannot be started.
bool SpawnUdisksMount(const std::string& node, pid_t& pid, int& output)
{
    int pipe_fds[2];
    // Both ends close on exec, so the child keeps only the copies made as its standard output and
    // error. This process closes its own writing end after the spawn: the reader sees the end of
    // the output only when no writer is left.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        wxLogMessage(L"%sをマウントできませんでした: pipe", wxString::FromUTF8(node));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    // argv takes pointers to writable characters, so each word needs a string of its own that
    // lives until the spawn has returned.
    std::string program = "udisksctl";
    std::string verb = "mount";
    std::string quiet = "--no-user-interaction";
    std::string block = "-b";
    std::string path = node;
    char* argv[] = {program.data(), verb.data(), quiet.data(), block.data(), path.data(), nullptr};
    // The failure comes back as the return value and not in errno, which is why strerror gets it
    // directly.
    const int spawned = posix_spawnp(&pid, "udisksctl", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        wxLogMessage(L"%sをマウントできませんでした: udisksctl: %s", wxString::FromUTF8(node),
                     wxString::FromUTF8(std::strerror(spawned)));
        return false;
    }
    output = pipe_fds[0];
    return true;
}

// Waits for one udisksctl to end, collecting what it says, and logs a
// failure. A stop request ends it at once: the mount is given up without a
// word (the application is ending).
void WatchUdisksMount(const std::stop_token& stop, pid_t pid, int fd, const std::string& node)
{
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + kMountTimeLimit;
    bool timed_out = false;
    for (;;) {
        // The loop ends in one of three ways: a stop request, the time limit, or the end of the
        // output, which normally comes when udisksctl exits. The first two are followed by a
        // signal to the process.
        if (stop.stop_requested())
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        // In slices, so that a stop request is seen soon.
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Text beyond about 4 KB is dropped but still read, because a full pipe would block
        // udisksctl until the time limit.
        if (output.size() < 4096)
            output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const bool stopped = stop.stop_requested();
    if (timed_out || stopped)
        ::kill(pid, SIGTERM);
    int status = 0;
    // The process is collected after a stop or a timeout too, or it would remain as a zombie.
    // Until this call its pid cannot pass to another process, so the signal above reaches the
    // right one.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped)
        return;
    if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        wxLogMessage(L"%sをマウントできませんでした: %s", wxString::FromUTF8(node),
                     wxString::FromUTF8(timed_out ? std::string("timeout") : Trim(output)));
}

// An open disk that takes SCSI commands through the given issue function. It owns the descriptor
// and closes it when destroyed, hence no copies.
class LinuxVolume final : public VolumeHandle {
public:
    LinuxVolume(int fd, const sgio::Issue& issue) : fd_(fd), issue_(issue) {}
    ~LinuxVolume() override { ::close(fd_); }
    LinuxVolume(const LinuxVolume&) = delete;
    LinuxVolume& operator=(const LinuxVolume&) = delete;

    bool ScsiPassThrough(ScsiRequest& request) override { return sgio::PassThrough(fd_, request, issue_); }

private:
    int fd_;
    sgio::Issue issue_;
};

// syncfs writes out the whole file system that holds the folder, not just the folder. A folder
// that cannot be opened is passed over silently.
void SyncFileSystem(const fs::path& mount_point)
{
    const int fd = ::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

}  // namespace

// Each operation the options leave empty gets the system's own; one that the caller supplies is
// used as it is. The default mount refers to this object.
LinuxDeviceServices::LinuxDeviceServices(LinuxDeviceOptions options) : options_(std::move(options))
{
    if (!options_.mount)
        options_.mount = [this](const std::string& node) { RunUdisksMount(node); };
    if (!options_.issue)
        options_.issue = sgio::IssueIoctl;
    if (!options_.flush)
        options_.flush = SyncFileSystem;
}

LinuxDeviceServices::~LinuxDeviceServices()
{
    // The watchers are joined before any member is destroyed.
    StopWork();
}

// Returns as soon as the process has been started; its result is only logged by the watcher.
// Success shows later, when the mount turns up in mountinfo.
void LinuxDeviceServices::RunUdisksMount(const std::string& node)
{
    pid_t pid = -1;
    int output = -1;
    if (!SpawnUdisksMount(node, pid, output))
        return;
    // Shared by the thread and its entry in the list, so the flag stays valid while the entry is
    // moved about. It is set as the thread's last step, so joining a watcher marked done hardly
    // waits.
    auto done = std::make_shared<std::atomic<bool>>(false);
    Watcher watcher{std::jthread([pid, output, node, done](std::stop_token stop) {
                        WatchUdisksMount(stop, pid, output, node);
                        *done = true;
                    }),
                    done};
    // Watchers that have ended are joined here, outside the lock, as the
    // next one is kept.
    std::vector<Watcher> ended;
    {
        std::lock_guard lock(watchers_lock_);
        for (auto it = watchers_.begin(); it != watchers_.end();) {
            if (it->done->load()) {
                ended.push_back(std::move(*it));
                it = watchers_.erase(it);
            } else {
                ++it;
            }
        }
        watchers_.push_back(std::move(watcher));
    }
}

// Takes the whole list under the lock but waits outside it. A second call finds the list empty and
// does nothing.
void LinuxDeviceServices::StopWork()
{
    std::vector<Watcher> stopping;
    {
        std::lock_guard lock(watchers_lock_);
        stopping.swap(watchers_);
    }
    // All are told to stop before the first is joined, so they wind down side by side; each
    // notices within one poll slice of 100 ms at most.
    for (Watcher& watcher : stopping)
        watcher.thread.request_stop();
    stopping.clear();  // joins
}

// Calling this regularly is what drives the mounting: the delay and the retries in
// MountCameraDisks are only checked here. An unreadable sysfs gives an empty optional, which
// differs from an empty list of disks.
std::optional<std::vector<DiskInfo>> LinuxDeviceServices::ListDisks()
{
    const std::optional<Snapshot> snapshot = Snapshot::Read(options_.sysfs);
    if (!snapshot)
        return std::nullopt;
    std::vector<DiskInfo> disks;
    for (const Snapshot::Disk& disk : snapshot->disks)
        disks.push_back({disk.interface_path, disk.instance_id, (options_.dev / disk.name).string(), disk.usb_port});
    MountCameraDisks(*snapshot, ReadMounts(options_.mountinfo));
    return disks;
}

// Asks for a mount of each camera disk that has no mounted block, once it has been present for
// mount_delay and then at most once per mount_retry. With a delay of 3 s and a retry of 30 s, a
// camera first seen at second 10 is requested by the first call from second 13 on, and if that was
// at 14, again from second 44.
void LinuxDeviceServices::MountCameraDisks(const Snapshot& snapshot, const std::vector<MountEntry>& mounts)
{
    // Kept by whole disk: one mounted partition is enough for the disk to be left alone.
    std::set<std::string> mounted_disks;
    for (const MountEntry& mount : mounts)
        if (const Snapshot::Block* block = snapshot.Source(mount))
            mounted_disks.insert(block->disk);

    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> nodes;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Forgetting disks that are gone keeps the map small and makes a camera that returns wait
        // its delay again.
        std::erase_if(mount_attempts_, [&](const auto& attempt) {
            return std::none_of(snapshot.disks.begin(), snapshot.disks.end(),
                                [&](const Snapshot::Disk& d) { return d.instance_id == attempt.first; });
        });
        for (const Snapshot::Disk& disk : snapshot.disks) {
            if (!disk.camera || mounted_disks.count(disk.name))
                continue;
            // An existing record is kept as it is, so first_seen stays the time of the first
            // sighting.
            auto [it, added] = mount_attempts_.try_emplace(disk.instance_id);
            MountAttempt& attempt = it->second;
            if (added)
                attempt.first_seen = now;
            if (now - attempt.first_seen < options_.mount_delay)
                continue;
            if (attempt.requested && now - attempt.last_request < options_.mount_retry)
                continue;
            attempt.requested = true;
            attempt.last_request = now;
            // Its partitions in order, or the disk itself when it has none.
            std::vector<const Snapshot::Block*> partitions;
            for (const auto& [name, block] : snapshot.by_name)
                if (block.disk == disk.name && block.partition > 0)
                    partitions.push_back(&block);
            // The map runs in name order, which puts sdb10 before sdb2, so the numbers have to
            // decide.
            std::sort(partitions.begin(), partitions.end(),
                      [](const auto* a, const auto* b) { return a->partition < b->partition; });
            if (partitions.empty())
                nodes.push_back((options_.dev / disk.name).string());
            for (const Snapshot::Block* partition : partitions)
                nodes.push_back((options_.dev / partition->name).string());
        }
    }
    // Called after lock_ is released, because the mount function may be the caller's own and
    // starting a process takes time; drive queries need not wait for it.
    for (const std::string& node : nodes)
        options_.mount(node);
}

// Brings drives_ in line with the present mounts; the caller must hold lock_. Volumes are picked
// first, then the letters of vanished ones are freed, then new ones are lettered. Thus a volume
// that stays keeps its letter, and a new one can take a letter freed in the same call: with D and
// E in use, when D's volume goes and another comes, the newcomer gets D and E does not move.
void LinuxDeviceServices::RefreshLocked()
{
    const std::vector<MountEntry> mounts = ReadMounts(options_.mountinfo);
    // When sysfs cannot be read, the empty snapshot matches no mount, so every letter is dropped
    // until a later call succeeds.
    const Snapshot snapshot = Snapshot::Read(options_.sysfs).value_or(Snapshot{});

    struct Volume {
        std::string key;
        std::string disk;
        fs::path root;
        bool removable;
    };
    // One mount per volume: the first that shows the file system's top
    // folder, else the first at all.
    std::set<std::string> shows_top;  // devices with such a mount
    for (const MountEntry& mount : mounts)
        if (const Snapshot::Block* block = snapshot.Source(mount); block && mount.root == "/")
            shows_top.insert(block->name);
    std::vector<Volume> volumes;
    std::set<std::string> chosen;
    std::optional<Volume> system;
    for (const MountEntry& mount : mounts) {
        const Snapshot::Block* block = snapshot.Source(mount);
        if (!block)
            continue;
        const auto removable = snapshot.removable.find(block->disk);
        const bool is_removable = removable != snapshot.removable.end() && removable->second;
        // The key identifies this mount and not just the device, so a letter is not carried over
        // to another device mounted in the same place.
        Volume volume{std::to_string(mount.mount_id) + "|" + mount.device + "|" + mount.mount_point, block->disk,
                      fs::path(mount.mount_point), is_removable};
        if (mount.mount_point == "/") {
            system = volume;  // the last one is the one on top
            continue;
        }
        // Fixed disks get no letter apart from C. A mount that shows only a subfolder is passed
        // over when the same device is also mounted whole, even if that mount comes later; without
        // one, the subfolder is taken.
        if (!is_removable || (mount.root != "/" && shows_top.count(block->name)))
            continue;
        if (chosen.insert(block->name).second)
            volumes.push_back(volume);
    }

    // Letters of volumes that are gone become free.
    std::erase_if(drives_, [&](const auto& d) {
        // C is dropped each time and set again below, so that it follows the mount now on top at
        // /.
        if (d.first == kSystemLetter)
            return true;
        return std::none_of(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.key == d.second.key; });
    });
    if (system)
        drives_[kSystemLetter] =
            Drive{system->key, system->disk, system->root, system->removable ? DriveType::Removable : DriveType::Fixed};
    for (const Volume& volume : volumes) {
        const bool lettered = std::any_of(drives_.begin(), drives_.end(),
                                          [&](const auto& d) { return d.second.key == volume.key; });
        if (lettered)
            continue;
        // The lowest free letter is taken. With all 23 in use the volume stays without one and is
        // tried again at the next refresh.
        for (char letter = kFirstRemovableLetter; letter <= 'Z'; ++letter) {
            if (!drives_.count(letter)) {
                drives_[letter] = Drive{volume.key, volume.disk, volume.root, DriveType::Removable};
                break;
            }
        }
    }
}

// Needs lock_ held. The pointer leads into drives_ and must not be used after the lock is released
// or after another refresh; callers copy what they need.
const LinuxDeviceServices::Drive* LinuxDeviceServices::FindLocked(char letter) const
{
    const auto it = drives_.find(letter);
    return it == drives_.end() ? nullptr : &it->second;
}

std::uint32_t LinuxDeviceServices::LogicalDrives()
{
    std::lock_guard<std::mutex> guard(lock_);
    RefreshLocked();
    std::uint32_t mask = 0;
    // Bit 0 stands for A, so C and D together give 4 + 8 = 12.
    for (const auto& [letter, drive] : drives_)
        mask |= 1u << (letter - 'A');
    return mask;
}

std::vector<std::string> LinuxDeviceServices::LogicalDriveStrings()
{
    std::lock_guard<std::mutex> guard(lock_);
    RefreshLocked();
    std::vector<std::string> roots;
    for (const auto& [letter, drive] : drives_)
        roots.push_back(std::string(1, letter) + ":\\");
    return roots;
}

DriveType LinuxDeviceServices::GetDriveType(char letter)
{
    std::lock_guard<std::mutex> guard(lock_);
    RefreshLocked();
    const Drive* drive = FindLocked(letter);
    return drive ? drive->type : DriveType::NoRootDir;
}

// Names the whole disk, not the partition: a volume on sdb1 gives the node of sdb. The text is
// built as in ListDisks, so the two can be compared to find the disk behind a letter.
std::optional<std::string> LinuxDeviceServices::DeviceBehindDrive(char letter)
{
    std::lock_guard<std::mutex> guard(lock_);
    RefreshLocked();
    const Drive* drive = FindLocked(letter);
    if (!drive)
        return std::nullopt;
    return (options_.dev / drive->disk).string();
}

std::optional<fs::path> LinuxDeviceServices::DriveRoot(char letter)
{
    std::lock_guard<std::mutex> guard(lock_);
    RefreshLocked();
    const Drive* drive = FindLocked(letter);
    if (!drive)
        return std::nullopt;
    return drive->root;
}

std::unique_ptr<VolumeHandle> LinuxDeviceServices::OpenVolume(char letter)
{
    // Copied under the lock so that the flush and the open, which may take long, run without it.
    fs::path node, root;
    {
        std::lock_guard<std::mutex> guard(lock_);
        RefreshLocked();
        const Drive* drive = FindLocked(letter);
        if (!drive)
            return nullptr;
        node = options_.dev / drive->disk;
        root = drive->root;
    }
    // A camera leaves the bus at once when told to restart, and the kernel
    // keeps a vfat volume's changes (the entries of the recordings moved away)
    // in memory for a while: whatever it still holds goes to the camera
    // before any command does, or it is lost with the device.
    options_.flush(root);
    // SG_IO with vendor opcodes needs the device open for writing.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Null covers both a letter without a volume and a node that cannot be opened, for lack of
    // permission for instance.
    if (fd < 0)
        return nullptr;
    return std::make_unique<LinuxVolume>(fd, options_.issue);
}

}  // namespace platform
