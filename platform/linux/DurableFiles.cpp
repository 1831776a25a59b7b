#include "platform/DurableFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform {

namespace {

// open(2), tried again when a signal cut it short; -1 with ec set on failure.
int OpenPath(const std::filesystem::path& path, int flags, std::error_code& ec)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ec.assign(errno, std::generic_category());
    return fd;
}

bool SyncPath(const std::filesystem::path& path, int flags, std::error_code& ec)
{
    const int fd = OpenPath(path, flags, ec);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int sync_error = rc == 0 ? 0 : errno;
    ::close(fd);
    if (sync_error) {
        ec.assign(sync_error, std::generic_category());
        return false;
    }
    ec.clear();
    return true;
}

}  // namespace

bool SyncFile(const std::filesystem::path& file, std::error_code& ec)
{
    return SyncPath(file, O_RDONLY, ec);
}

bool SyncFolder(const std::filesystem::path& folder, std::error_code& ec)
{
    return SyncPath(folder, O_RDONLY | O_DIRECTORY, ec);
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        ec.clear();
        return true;
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) {
        ec.assign(error, std::generic_category());
        return false;
    }
    // File systems without renameat2 flags: a hard link fails when the name
    // is taken; then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int link_error = errno;
        if (link_error != EPERM && link_error != EOPNOTSUPP) {
            ec.assign(link_error, std::generic_category());
            return false;
        }
        // Nor hard links (FAT family): test, then rename. Nothing else writes
        // into the folders this is used for, so the gap does no harm.
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) {
            ec = std::make_error_code(std::errc::file_exists);
            return false;
        }
        if (errno != ENOENT) {
            ec.assign(errno, std::generic_category());
            return false;
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            ec.assign(errno, std::generic_category());
            return false;
        }
        ec.clear();
        return true;
    }
    if (::unlink(from.c_str()) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    ec.clear();
    return true;
}

std::optional<bool> SameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return std::nullopt;
    return sa.st_dev == sb.st_dev;
}

// The cached pages of a flushed file are clean, and the kernel drops every
// clean page of a file on POSIX_FADV_DONTNEED (only a page someone has
// mapped would stay, and nobody maps these files); the reads that follow
// then come from the device, with the kernel's read-ahead and plain
// buffers. Direct I/O would bypass the cache as well, but some file systems
// refuse it (tmpfs, some network and FUSE ones) and it needs buffers,
// offsets and lengths aligned to the device's blocks.
bool ReadFromDevice(const std::filesystem::path& file, const ChunkConsumer& consume, std::error_code& ec)
{
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    const int fd = OpenPath(file, O_RDONLY, ec);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (const int advice = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED)) {
        ec.assign(advice, std::generic_category());
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a larger read-ahead only; fine without

    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kChunk);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kChunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ec.assign(errno, std::generic_category());
            return false;
        }
        if (got == 0)
            break;
        if (!consume(std::span<const std::byte>(buffer.get(), static_cast<std::size_t>(got)))) {
            ec = std::make_error_code(std::errc::operation_canceled);
            return false;
        }
    }
    ec.clear();
    return true;
}

}  // namespace platform
