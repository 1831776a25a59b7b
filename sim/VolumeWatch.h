#pragma once
// Watches the recordings of mounted camera volumes while a program reads them:
// counts the files taken (read to the end of an open, moved away or deleted),
// notes when the first one was touched, and holds back each open of a file
// for as long as the camera's read rate needs to deliver it. Holding back
// opens needs the kernel's fanotify permission events (root); without them the
// watcher still counts files through inotify but cannot slow reads down.
// Once a camera's vanish condition is met, further opens of its recordings are
// refused, so a reader cannot outrun the camera's departure.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class VolumeWatch {
public:
    VolumeWatch();
    ~VolumeWatch();

    // Starts or refreshes watching the DCIM tree below root for a camera.
    void Watch(const std::string& camera, const std::filesystem::path& root, long long read_rate,
               int vanish_after_files, int vanish_after_ms);
    void Unwatch(const std::string& camera);

    // Cameras whose vanish condition was met since the last call.
    std::vector<std::string> TakeVanished();
    bool CanThrottle() const { return fan_fd_ >= 0; }
    int FilesTaken(const std::string& camera);

private:
    struct Entry {
        std::filesystem::path root;
        std::vector<std::filesystem::path> dirs;
        std::vector<int> wds;
        long long rate = 0;
        int vanish_files = 0;
        int vanish_ms = 0;
        std::set<std::string> taken;
        std::int64_t first_touch = 0;  // steady ms
        std::int64_t busy_until = 0;   // steady ms
        bool vanished = false;
    };
    struct Held {
        std::int64_t due;
        int fd;
    };

    void Run();
    void Mark(Entry& e, bool add);
    Entry* EntryFor(const std::string& path, std::string* camera);
    void Taken(Entry& e, const std::string& camera, const std::string& path);
    void Allow(int fd);
    void Respond(int fd, std::uint32_t answer);

    int fan_fd_ = -1;
    int ino_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::map<std::string, Entry> entries_;
    std::map<int, std::string> wd_dirs_;
    std::vector<Held> held_;
    std::vector<std::string> vanished_;
    std::mutex mutex_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace sim
