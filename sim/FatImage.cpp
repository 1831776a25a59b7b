/*
 * Turns a folder into a disk image holding one FAT partition, and such an image back into a
 * folder, by running mkfs.fat, mcopy and mattrib as child processes. Both directions go through
 * Run, which appends the tools' output to a file beside the image, and errors travel as strings
 * where empty means success. A file without write permission and a FAT file with the read-only
 * attribute stand for each other in both directions, so the mark survives the round trip.
 */
#include "sim/FatImage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

extern char** environ;

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kMiB = 1 << 20;

// Runs a program without a shell, its output to `log`; empty when it exited 0.
std::string Run(std::vector<std::string> args, const fs::path& log)
{
    // posix_spawnp takes null-terminated arrays of writable char pointers. They point into this
    // function's own copy of the arguments, so args must not change until the child is started.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // mtools refuses images whose size is no whole number of tracks.
    std::vector<std::string> env_text = {"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=0"};
    // The caller's own MTOOLS_ variables are left out, so that the two set above are the ones the
    // tools see.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "MTOOLS_", 7) != 0)
            env_text.emplace_back(*e);
    // Pointers are taken only once env_text is complete: a later emplace_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending lets the successive runs for one image share a log. Standard error is joined to it
    // by the dup2 below, which has to follow this open.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The program is looked up in PATH. A failure comes back as the error number itself, not in
    // errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return args[0] + ": " + std::strerror(spawned);
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is taken up again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return args[0] + " failed (see " + log.string() + ")";
    return {};
}

// The form in which mtools finds a file system inside a larger file, the offset in bytes:
// "cam.img" becomes "cam.img@@1048576".
std::string Partition(const fs::path& image)
{
    return image.string() + "@@" + std::to_string(kPartitionStart);
}

void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::string MakeFatImage(const fs::path& folder, const fs::path& image, const std::string& label)
{
    std::error_code ec;
    std::uint64_t content = 0;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec))
            content += it->file_size(ec) + 4096;
    // Room for the file system's own tables and for what the host writes.
    const std::uint64_t size = ((content + content / 4 + 16 * kMiB) / kMiB + 1) * kMiB;
    // The size is a whole number of MiB and at least 17, so it always exceeds the partition's
    // start. Counted content of 10 MiB gives 10 + 2.5 + 16 = 28.5, cut to 28, plus one: 29 MiB.
    fs::remove(image, ec);
    const fs::path log = image.string() + ".log";
    fs::remove(log, ec);
    {
        // The partition table: one FAT32 (LBA) partition from 1 MiB to the end.
        std::vector<std::uint8_t> mbr(kSector, 0);
        // The first of the MBR's four entries: type at byte 4, first sector at 8, sector count at
        // 12, both little-endian. A 17 MiB image gets start 2048 and count 32768.
        std::uint8_t* entry = mbr.data() + 446;
        entry[4] = 0x0C;
        PutLe32(entry + 8, static_cast<std::uint32_t>(kPartitionStart / kSector));
        PutLe32(entry + 12, static_cast<std::uint32_t>((size - kPartitionStart) / kSector));
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        // The stream closes at the end of this block, so the sector is in the file before it is
        // resized and formatted.
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(mbr.data()), static_cast<std::streamsize>(mbr.size()));
        if (!out)
            return "cannot write " + image.string();
    }
    fs::resize_file(image, size, ec);  // sparse: the unwritten rest reads as zeros
    if (ec)
        return "cannot size " + image.string() + ": " + ec.message();
    // mkfs.fat takes the offset in sectors but the size in blocks of 1024 bytes: 2048 and 16384
    // for a 17 MiB image. The offset keeps the partition table from being overwritten.
    std::string error = Run({"mkfs.fat", "-n", label, "--offset", std::to_string(kPartitionStart / kSector),
                             image.string(), std::to_string((size - kPartitionStart) / 1024)},
                            log);
    if (!error.empty())
        return error;
    std::vector<std::string> copy = {"mcopy", "-s", "-m", "-Q", "-i", Partition(image)};
    for (const auto& entry : fs::directory_iterator(folder, ec))
        copy.push_back(entry.path().string());
    // Only the six fixed words are there, so the folder has no entries; mcopy would fail without a
    // source, and the freshly made file system is already right.
    if (copy.size() == 6)
        return {};
    copy.push_back("::/");
    error = Run(copy, log);
    if (!error.empty())
        return error;
    // mcopy keeps no attribute: a file that nobody may write to is a
    // read-only file on the camera's disk.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        // One write bit of the three is enough to keep a file writable: 0444 is marked read-only,
        // 0644 is not.
        const fs::perms mode = it->status(ec).permissions();
        if ((mode & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) != fs::perms::none)
            continue;
        error = Run({"mattrib", "+r", "-i", Partition(image), "::/" + it->path().lexically_relative(folder).string()},
                    log);
        if (!error.empty())
            return error;
    }
    return {};
}

std::string WriteBackFatImage(const fs::path& image, const fs::path& folder)
{
    // The files are gathered beside the folder first, so the folder is untouched until the copy
    // has succeeded.
    const fs::path staging = folder.string() + ".from-disk";
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging);
    const fs::path log = image.string() + ".log";
    std::string error = Run({"mcopy", "-s", "-m", "-n", "-i", Partition(image), "::/*", staging.string() + "/"}, log);
    // An empty volume has nothing to copy; mcopy says so and fails.
    if (!error.empty() && !fs::is_empty(staging, ec)) {
        fs::remove_all(staging, ec);
        return error;
    }
    // With nothing staged, the log's text decides: "not found" lets the empty result stand, and
    // the folder ends up empty too.
    if (!error.empty()) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("not found") == std::string::npos) {
            fs::remove_all(staging, ec);
            return error;
        }
    }
    // The read-only attribute the disk's files have now comes back as files
    // that nobody may write to ("  A    R     ::/DCIM/100MEDIA/REC0001.MP4").
    const fs::path listing = image.string() + ".attributes";
    // Run appends, so a listing left from before would be read along with the new one.
    fs::remove(listing, ec);
    if (Run({"mattrib", "-/", "-i", Partition(image), "::/"}, listing).empty()) {
        std::ifstream in(listing);
        for (std::string line; std::getline(in, line);) {
            // Only the part before "::/" is searched for the R, otherwise the name REC0001.MP4
            // would count as read-only. The path starts three characters on.
            const std::size_t at = line.find("::/");
            if (at == std::string::npos || line.substr(0, at).find('R') == std::string::npos)
                continue;
            const fs::path file = staging / line.substr(at + 3);
            if (fs::is_regular_file(file, ec))
                fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                fs::perm_options::remove, ec);
        }
    }
    fs::remove(listing, ec);
    // The old folder goes first because a rename cannot replace a directory that still has
    // entries.
    fs::remove_all(folder, ec);
    fs::rename(staging, folder, ec);
    if (ec)
        return "cannot replace " + folder.string() + ": " + ec.message();
    return {};
}

}  // namespace sim
