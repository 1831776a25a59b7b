/*
 * Follows reads of camera recordings with one background thread and two kernel sources. Watch
 * marks a camera's directories; Run then receives fanotify opens and closes as well as inotify
 * moves and deletions, and finds the camera by path through EntryFor. Opens are allowed, refused
 * or parked in held_ until due, while finished files go to Taken. Cameras whose limit is reached
 * collect in vanished_ until TakeVanished fetches them. Entries, held opens and the stop flag are
 * shared with callers and guarded by mutex_.
 */
#include "sim/VolumeWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace sim {

namespace fs = std::filesystem;

namespace {

// The marks sit on directories, so FAN_EVENT_ON_CHILD is needed to hear of the files in them. It
// does not reach into subdirectories, which is why Mark visits each one.
constexpr std::uint64_t kFanMask = FAN_OPEN_PERM | FAN_CLOSE_NOWRITE | FAN_EVENT_ON_CHILD;
constexpr std::uint32_t kInoMask = IN_MOVED_FROM | IN_DELETE;

// The steady clock is used for all delays, so setting the system clock does not stretch or shorten
// them.
std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A fanotify event of this kind carries an open descriptor, not a name; the link in /proc gives
// the path. readlink adds no final zero, so the length must be used.
std::string FdPath(int fd)
{
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    ssize_t n = ::readlink(link, buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

bool Below(const std::string& path, const fs::path& root)
{
    const std::string r = root.string();
    // The slash test keeps a root ending in DCIM from matching a sibling such as DCIM2. The root
    // itself does not count as below.
    return path.size() > r.size() && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/';
}

}  // namespace

VolumeWatch::VolumeWatch()
{
    // FAN_CLASS_CONTENT is a class that allows permission events. If the call fails, fan_fd_ is
    // negative and the watcher goes on with inotify alone.
    fan_fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    ino_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
    // Started last, as Run uses the descriptors set up above.
    thread_ = std::thread([this] { Run(); });
}

VolumeWatch::~VolumeWatch()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    if (wake_[1] >= 0)
        (void)!::write(wake_[1], "x", 1);
    thread_.join();
    // After the join nothing else touches held_, so no lock is taken. The waiting opens are let
    // through while fan_fd_, which carries the answers, is still open.
    for (const auto& h : held_)
        Allow(h.fd);
    for (int fd : {fan_fd_, ino_fd_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
}

// The caller must hold mutex_. Adding records the directories found at that moment, and removing
// works from that record, so it does not depend on the tree still being there.
void VolumeWatch::Mark(Entry& e, bool add)
{
    if (add) {
        e.dirs.clear();
        std::error_code ec;
        const fs::path dcim = e.root / "DCIM";
        if (fs::is_directory(dcim, ec)) {
            e.dirs.push_back(dcim);
            for (auto it = fs::recursive_directory_iterator(dcim, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->is_directory(ec))
                    e.dirs.push_back(it->path());
        }
    }
    for (const auto& d : e.dirs) {
        if (fan_fd_ >= 0)
            fanotify_mark(fan_fd_, add ? FAN_MARK_ADD : FAN_MARK_REMOVE, kFanMask, AT_FDCWD, d.c_str());
        if (ino_fd_ >= 0 && add) {
            int wd = inotify_add_watch(ino_fd_, d.c_str(), kInoMask);
            if (wd >= 0) {
                e.wds.push_back(wd);
                // An inotify event names only the watch and the file; this map gives back the
                // directory for the full path.
                wd_dirs_[wd] = d.string();
            }
        }
    }
    if (!add) {
        for (int wd : e.wds) {
            if (ino_fd_ >= 0)
                inotify_rm_watch(ino_fd_, wd);
            wd_dirs_.erase(wd);
        }
        e.wds.clear();
    }
}

// Calling again with the same root only updates the limits: files taken, first touch and the
// vanished flag are kept. A different root starts a new entry with everything at zero.
void VolumeWatch::Watch(const std::string& camera, const fs::path& root, long long read_rate,
                        int vanish_after_files, int vanish_after_ms)
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(camera);
    if (it != entries_.end() && it->second.root != root) {
        Mark(it->second, false);
        entries_.erase(it);
        it = entries_.end();
    }
    if (it == entries_.end()) {
        Entry e;
        e.root = root;
        it = entries_.emplace(camera, std::move(e)).first;
        Mark(it->second, true);
    }
    it->second.rate = read_rate;
    it->second.vanish_files = vanish_after_files;
    it->second.vanish_ms = vanish_after_ms;
    if (wake_[1] >= 0)
        (void)!::write(wake_[1], "x", 1);
}

void VolumeWatch::Unwatch(const std::string& camera)
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(camera);
    if (it == entries_.end())
        return;
    // Opens already held for this camera stay in held_ and are still let through by Run when due.
    Mark(it->second, false);
    entries_.erase(it);
}

std::vector<std::string> VolumeWatch::TakeVanished()
{
    std::lock_guard lock(mutex_);
    const std::int64_t now = SteadyMs();
    // The time limit must be checked here as well, because Run tests it only when a file is
    // opened. The vanished flag makes sure a camera is reported once per entry.
    for (auto& [name, e] : entries_) {
        if (!e.vanished && e.vanish_ms > 0 && e.first_touch && now - e.first_touch >= e.vanish_ms) {
            e.vanished = true;
            vanished_.push_back(name);
        }
    }
    std::vector<std::string> out;
    out.swap(vanished_);
    return out;
}

int VolumeWatch::FilesTaken(const std::string& camera)
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(camera);
    return it == entries_.end() ? 0 : static_cast<int>(it->second.taken.size());
}

// The pointer leads into entries_, so it may be used only while the caller holds mutex_.
VolumeWatch::Entry* VolumeWatch::EntryFor(const std::string& path, std::string* camera)
{
    for (auto& [name, e] : entries_) {
        if (Below(path, e.root / "DCIM")) {
            *camera = name;
            return &e;
        }
    }
    return nullptr;
}

void VolumeWatch::Taken(Entry& e, const std::string& camera, const std::string& path)
{
    if (!e.first_touch)
        e.first_touch = SteadyMs();
    // A set of paths, so reading the same file twice counts once. With vanish_files at 3, the
    // third different path makes the camera vanish. The caller holds mutex_.
    e.taken.insert(path);
    if (!e.vanished && e.vanish_files > 0 && static_cast<int>(e.taken.size()) >= e.vanish_files) {
        e.vanished = true;
        vanished_.push_back(camera);
    }
}

void VolumeWatch::Allow(int fd)
{
    Respond(fd, FAN_ALLOW);
}

// Takes over the descriptor. The answer names the event by this descriptor, so it must be written
// before the close.
void VolumeWatch::Respond(int fd, std::uint32_t answer)
{
    fanotify_response response{};
    response.fd = fd;
    response.response = answer;
    (void)!::write(fan_fd_, &response, sizeof(response));
    ::close(fd);
}

void VolumeWatch::Run()
{
    const pid_t self = ::getpid();
    for (;;) {
        // The wait is at most 50 ms and shorter if a held open is due sooner: one due in 20 ms
        // gives 20.
        int timeout = 50;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            const std::int64_t now = SteadyMs();
            for (auto it = held_.begin(); it != held_.end();) {
                if (it->due <= now) {
                    Allow(it->fd);
                    it = held_.erase(it);
                } else {
                    timeout = static_cast<int>(std::min<std::int64_t>(timeout, it->due - now));
                    ++it;
                }
            }
        }
        // poll skips negative descriptors, so a source that could not be opened needs no special
        // case here.
        pollfd fds[3] = {{fan_fd_, POLLIN, 0}, {ino_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 3, std::max(timeout, 1));
        if (wake_[0] >= 0 && (fds[2].revents & POLLIN)) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof(drain)) > 0) {
            }
        }
        if (fan_fd_ >= 0 && (fds[0].revents & POLLIN)) {
            alignas(fanotify_event_metadata) char buf[8192];
            ssize_t len;
            while ((len = ::read(fan_fd_, buf, sizeof(buf))) > 0) {
                auto* m = reinterpret_cast<fanotify_event_metadata*>(buf);
                for (; FAN_EVENT_OK(m, len); m = FAN_EVENT_NEXT(m, len)) {
                    // An event without a descriptor, such as a queue overflow, has no file to
                    // answer for or close.
                    if (m->fd < 0)
                        continue;
                    std::lock_guard lock(mutex_);
                    const std::string path = FdPath(m->fd);
                    std::string camera;
                    // Opens by this very process get no entry, so they are allowed at once and not
                    // counted.
                    Entry* e = m->pid == self ? nullptr : EntryFor(path, &camera);
                    if (m->mask & FAN_OPEN_PERM) {
                        // Checked at the open itself, so that it is refused even if TakeVanished
                        // has not been called since the time ran out.
                        if (e && !e->vanished && e->vanish_ms > 0 && e->first_touch &&
                            SteadyMs() - e->first_touch >= e->vanish_ms) {
                            e->vanished = true;
                            vanished_.push_back(camera);
                        }
                        if (e && e->vanished) {
                            // The camera is going: nothing more can be read from it.
                            Respond(m->fd, FAN_DENY);
                            continue;
                        }
                        std::int64_t due = 0;
                        if (e) {
                            if (!e->first_touch)
                                e->first_touch = SteadyMs();
                            struct stat st {};
                            if (e->rate > 0 && ::fstat(m->fd, &st) == 0 && S_ISREG(st.st_mode)) {
                                // The open returns once the file's bytes would have crossed the bus.
                                const std::int64_t now = SteadyMs();
                                // Milliseconds the file needs at the camera's rate in bytes a
                                // second: 5,000,000 bytes at 1,000,000 take 5000.
                                const std::int64_t cost = static_cast<std::int64_t>(st.st_size) * 1000 / e->rate;
                                // Files queue behind each other as on one line: two such files
                                // opened together at time 0 are due at 5000 and 10000.
                                due = std::max(now, e->busy_until) + cost;
                                e->busy_until = due;
                            }
                        }
                        // A held descriptor stays open and belongs to held_ until Run answers it;
                        // the program opening the file is blocked meanwhile.
                        if (due > SteadyMs())
                            held_.push_back({due, m->fd});
                        else
                            Allow(m->fd);
                        continue;
                    }
                    if ((m->mask & FAN_CLOSE_NOWRITE) && e)
                        Taken(*e, camera, path);
                    ::close(m->fd);
                }
            }
        }
        if (ino_fd_ >= 0 && (fds[1].revents & POLLIN)) {
            alignas(inotify_event) char buf[8192];
            ssize_t len;
            while ((len = ::read(ino_fd_, buf, sizeof(buf))) > 0) {
                std::lock_guard lock(mutex_);
                for (char* p = buf; p < buf + len;) {
                    auto* ev = reinterpret_cast<inotify_event*>(p);
                    // Records vary in size, since the name follows the header. The step is taken
                    // before the checks so that a skipped record does not stall the loop.
                    p += sizeof(inotify_event) + ev->len;
                    if ((ev->mask & IN_ISDIR) || !ev->len)
                        continue;
                    auto dir = wd_dirs_.find(ev->wd);
                    // Events can still be queued for a watch that Mark has already removed.
                    if (dir == wd_dirs_.end())
                        continue;
                    const std::string path = dir->second + "/" + ev->name;
                    std::string camera;
                    if (Entry* e = EntryFor(path, &camera))
                        Taken(*e, camera, path);
                }
            }
        }
    }
}

}  // namespace sim
