#pragma once
// File-system services for writing files that must survive a crash or a
// power loss: flushing a file or a folder to the storage device, a rename
// that never replaces an existing file, and whether two paths share one
// file system (so that a rename between them is possible).

#include <filesystem>
#include <optional>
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

}  // namespace platform
