#pragma once
// File-system services for writing files that must survive a crash or a
// power loss: flushing a file or a folder to the storage device, a rename
// that never replaces an existing file, whether two paths share one file
// system (so that a rename between them is possible), and reading a file as
// it lies on the storage device rather than as the system's file cache
// holds it, alone or while copying it; what tells that a file is still the
// one that was read; removing a file whatever its attributes; and appending
// to a list whole lines or nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace platform {

// Flushes the file's data and metadata to the storage device.
bool SyncFile(const std::filesystem::path& file, std::error_code& ec);

// Makes the folder's entries (names created, renamed or removed in it)
// durable. Where the system keeps folder entries durable by itself this
// does nothing and succeeds.
bool SyncFolder(const std::filesystem::path& folder, std::error_code& ec);

// Renames `from` to `to` in one step, but only when `to` does not exist:
// otherwise nothing changes and ec is std::errc::file_exists.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec);

// True when both existing paths lie on the same file system (volume);
// empty optional when either cannot be examined.
std::optional<bool> SameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b);

// The file system (volume) an existing path lies on, as a number that
// another file system mounted in its place does not share (the device on
// Linux, the volume serial number on Windows); none when the path cannot be
// examined.
std::optional<std::uint64_t> FileSystemOf(const std::filesystem::path& path);

// Reads the whole file from its storage device, not from pages the system
// keeps cached in memory, and hands the bytes in order to `consume`, a
// chunk at a time; it leaves none of the file's pages cached. The file must
// have been flushed (SyncFile) since it was last written. `consume` returns false to end the reading early: then the
// result is false and ec is std::errc::operation_canceled.
using ChunkConsumer = std::function<bool(std::span<const std::byte>)>;
bool ReadFromDevice(const std::filesystem::path& file, const ChunkConsumer& consume, std::error_code& ec);

// How CopyFromDevice ended.
enum class CopyEnd { Copied, ReadFailed, WriteFailed, Canceled };

// Reads `from` as ReadFromDevice does, hands each chunk to `consume` and
// then writes it to `to`, created or emptied first and closed when this
// returns. Where the system can, a chunk is written by copying the range
// just read from `from`'s cached pages inside the system, so that the bytes
// do not pass through this process twice; should `from` change between the
// read and the copy, only reading `to` back shows it. ec holds the error of
// a failed read or write (operation_canceled when `consume` said stop).
CopyEnd CopyFromDevice(const std::filesystem::path& from, const std::filesystem::path& to,
                       const ChunkConsumer& consume, std::error_code& ec);

// What tells that a file is still the one that was looked at: its size,
// its modification time and its identity on its volume (a name may come to
// hold another file).
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of an existing regular file (links are not followed); empty
// optional with ec set when it cannot be read.
std::optional<FileStamp> StampOf(const std::filesystem::path& file, std::error_code& ec);

// Removes a file. Where the system will not delete a read-only file, the
// attribute is cleared first, and put back should the removal still fail.
bool RemoveFile(const std::filesystem::path& file, std::error_code& ec);

// Appends `bytes` at the end of `file` and flushes it to the storage
// device: all of them, or none. A write or flush that fails cuts the file
// back to its length before the call. With `create_new` the file must not
// exist yet; it is created, and removed again when the bytes cannot be
// written.
bool AppendWhole(const std::filesystem::path& file, std::string_view bytes, bool create_new, std::error_code& ec);

}  // namespace platform
