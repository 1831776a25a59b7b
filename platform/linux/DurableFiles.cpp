#include "platform/DurableFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace platform {

namespace {

// open(2), tried again when a signal cut it short; -1 with ec set on failure.
int OpenPath(const std::filesystem::path& path, int flags, std::error_code& ec, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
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

std::optional<std::uint64_t> FileSystemOf(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

std::optional<bool> SameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return std::nullopt;
    return sa.st_dev == sb.st_dev;
}

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The cached pages of a flushed file are clean, and the kernel drops every
// clean page of a file on POSIX_FADV_DONTNEED (only a page someone has
// mapped would stay, and nobody maps these files); the reads that follow
// then come from the device, with the kernel's read-ahead and plain
// buffers. Direct I/O would bypass the cache as well, but some file systems
// refuse it (tmpfs, some network and FUSE ones) and it needs buffers,
// offsets and lengths aligned to the device's blocks. Opens `file` for
// reading with its cached pages dropped.
bool OpenForDeviceRead(const std::filesystem::path& file, FileDescriptor& in, std::error_code& ec)
{
    in.fd = OpenPath(file, O_RDONLY, ec);
    if (in.fd < 0)
        return false;
    if (const int advice = ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_DONTNEED)) {
        ec.assign(advice, std::generic_category());
        return false;
    }
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a larger read-ahead only; fine without
    return true;
}

// Reads `in` to its end a chunk at a time and hands each chunk with its
// offset to `take`, which returns false to stop (and sets ec, or leaves it
// empty for a consumer that said stop). The device is kept reading a few
// chunks ahead of the one handed over (the kernel starts those reads and
// does not wait for them), so that it works while `take` does; the
// kernel's own read-ahead starts small at the head of every file, and the
// recordings are many files. A hint only: without it the reads are slower.
// Behind the reading, each chunk's pages leave the cache once `take` is
// done with them (they are clean, so this costs no write): a recording is
// read once, and a run over many gigabytes would otherwise fill the memory
// with pages nobody reads again, pushing out what others use, while the
// next chunks need fresh pages of their own.
template <typename Take>
bool ReadChunks(int in, Take&& take, std::error_code& ec)
{
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kChunk);
    constexpr off_t kAhead = 8 * static_cast<off_t>(kChunk);
    ::posix_fadvise(in, 0, kAhead, POSIX_FADV_WILLNEED);
    off_t offset = 0;
    for (;;) {
        ::posix_fadvise(in, offset + kAhead, static_cast<off_t>(kChunk), POSIX_FADV_WILLNEED);
        const ssize_t got = ::read(in, buffer.get(), kChunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ec.assign(errno, std::generic_category());
            return false;
        }
        if (got == 0)
            break;
        if (!take(std::span<const std::byte>(buffer.get(), static_cast<std::size_t>(got)), offset))
            return false;
        ::posix_fadvise(in, offset, got, POSIX_FADV_DONTNEED);
        offset += got;
    }
    ec.clear();
    return true;
}

// The ways a chunk just read can reach the copy, the cheapest first:
// copy_file_range (same file system, or kernels that copy across them),
// sendfile (any two files), and write from the buffer, which always works.
enum class CopyWay { CopyFileRange, SendFile, Write };

// Writes `chunk`, read from `in` at `offset`, at the end of `out`. A way
// that fails or copies nothing (the source shrank meanwhile) is given up
// for the rest of the file; the buffer then writes what is left, and only
// its errors count as write errors.
bool WriteChunk(int in, off_t offset, int out, std::span<const std::byte> chunk, CopyWay& way, std::error_code& ec)
{
    std::size_t done = 0;
    while (done < chunk.size()) {
        const std::size_t left = chunk.size() - done;
        ssize_t n;
        if (way == CopyWay::CopyFileRange) {
            off_t from = offset + static_cast<off_t>(done);
            n = ::copy_file_range(in, &from, out, nullptr, left, 0);
        } else if (way == CopyWay::SendFile) {
            off_t from = offset + static_cast<off_t>(done);
            n = ::sendfile(out, in, &from, left);
        } else {
            n = ::write(out, chunk.data() + done, left);
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (way != CopyWay::Write) {
            way = way == CopyWay::CopyFileRange ? CopyWay::SendFile : CopyWay::Write;
        } else {
            ec.assign(n < 0 ? errno : EIO, std::generic_category());
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReadFromDevice(const std::filesystem::path& file, const ChunkConsumer& consume, std::error_code& ec)
{
    FileDescriptor in;
    if (!OpenForDeviceRead(file, in, ec))
        return false;
    return ReadChunks(
        in.fd,
        [&](std::span<const std::byte> chunk, off_t) {
            if (consume(chunk))
                return true;
            ec = std::make_error_code(std::errc::operation_canceled);
            return false;
        },
        ec);
}

CopyEnd CopyFromDevice(const std::filesystem::path& from, const std::filesystem::path& to,
                       const ChunkConsumer& consume, std::error_code& ec)
{
    FileDescriptor out;
    out.fd = OpenPath(to, O_WRONLY | O_CREAT | O_TRUNC, ec, 0666);
    if (out.fd < 0)
        return CopyEnd::WriteFailed;
    FileDescriptor in;
    if (!OpenForDeviceRead(from, in, ec))
        return CopyEnd::ReadFailed;
    CopyEnd end = CopyEnd::Copied;
    CopyWay way = CopyWay::CopyFileRange;
    const bool read = ReadChunks(
        in.fd,
        [&](std::span<const std::byte> chunk, off_t offset) {
            if (!consume(chunk)) {
                ec = std::make_error_code(std::errc::operation_canceled);
                end = CopyEnd::Canceled;
                return false;
            }
            if (WriteChunk(in.fd, offset, out.fd, chunk, way, ec))
                return true;
            end = CopyEnd::WriteFailed;
            return false;
        },
        ec);
    if (!read)
        return end == CopyEnd::Copied ? CopyEnd::ReadFailed : end;
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        ec.assign(errno, std::generic_category());
        return CopyEnd::WriteFailed;
    }
    return CopyEnd::Copied;
}

std::optional<FileStamp> StampOf(const std::filesystem::path& file, std::error_code& ec)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.size = static_cast<std::uintmax_t>(st.st_size);
    stamp.volume = static_cast<std::uint64_t>(st.st_dev);
    stamp.index = static_cast<std::uint64_t>(st.st_ino);
    stamp.modified = std::filesystem::last_write_time(file, ec);
    if (ec)
        return std::nullopt;
    return stamp;
}

bool RemoveFile(const std::filesystem::path& file, std::error_code& ec)
{
    // Whether a file may be removed depends on its folder, not on the
    // file's own permissions.
    if (::unlink(file.c_str()) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    ec.clear();
    return true;
}

bool AppendWhole(const std::filesystem::path& file, std::string_view bytes, bool create_new, std::error_code& ec)
{
    FileDescriptor out;
    out.fd = OpenPath(file, O_WRONLY | O_APPEND | (create_new ? O_CREAT | O_EXCL : 0), ec, 0666);
    if (out.fd < 0)
        return false;
    struct stat st {};
    if (::fstat(out.fd, &st) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    const off_t before = st.st_size;
    int error = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : EIO;
            break;
        }
    }
    if (error == 0 && ::fsync(out.fd) != 0)
        error = errno;
    if (error == 0) {
        ec.clear();
        return true;
    }
    // Nothing of this call may stay: a part of it would be a line that
    // nobody can check.
    if (::ftruncate(out.fd, before) == 0)
        ::fsync(out.fd);
    if (create_new) {
        ::close(std::exchange(out.fd, -1));
        ::unlink(file.c_str());
    }
    ec.assign(error, std::generic_category());
    return false;
}

}  // namespace platform
