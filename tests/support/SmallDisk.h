#pragma once
// A folder on a file system of its own (tmpfs), for a full disk and for
// moves between file systems. Needs the right to mount; POSIX only.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

class SmallDisk {
public:
    explicit SmallDisk(const std::string& size)
    {
        char pattern[] = "/tmp/tesrin-small-disk-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        path_ = pattern;
        mounted_ = Run("mount -t tmpfs -o size=" + size + " tmpfs '" + path_.string() + "' 2>/dev/null");
    }
    // A FAT file system of `kilobytes` in an image file (names compared
    // without case, as Windows compares them); needs mkfs.fat and loop
    // devices.
    static std::unique_ptr<SmallDisk> Fat(int kilobytes)
    {
        auto disk = std::unique_ptr<SmallDisk>(new SmallDisk());
        char pattern[] = "/tmp/tesrin-fat-disk-XXXXXX";
        if (!::mkdtemp(pattern))
            return disk;
        disk->path_ = pattern;
        disk->image_ = disk->path_.string() + ".img";
        disk->mounted_ = Run("mkfs.fat -C '" + disk->image_.string() + "' " + std::to_string(kilobytes) +
                             " >/dev/null 2>&1 && mount -o loop '" + disk->image_.string() + "' '" +
                             disk->path_.string() + "' 2>/dev/null");
        return disk;
    }
    ~SmallDisk()
    {
        if (mounted_)
            Run("umount -l '" + path_.string() + "'");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (!image_.empty())
            std::filesystem::remove(image_, ec);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    // Takes the file system away, leaving its mount point empty (as a disk
    // unplugged does), and mounts a new one there.
    bool Unmount()
    {
        mounted_ = !Run("umount '" + path_.string() + "' 2>/dev/null");
        return !mounted_;
    }
    bool Mount(const std::string& size)
    {
        mounted_ = Run("mount -t tmpfs -o size=" + size + " tmpfs '" + path_.string() + "' 2>/dev/null");
        return mounted_;
    }
    bool Resize(const std::string& size) { return Remount("size=" + size); }
    // "ro" or "rw".
    bool Remount(const std::string& options)
    {
        return Run("mount -o remount," + options + " '" + path_.string() + "' 2>/dev/null");
    }
    const std::filesystem::path& path() const { return path_; }

private:
    SmallDisk() = default;
    static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

    std::filesystem::path path_;
    std::filesystem::path image_;
    bool mounted_ = false;
};
