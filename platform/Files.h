#pragma once
// The file-system operations of the collection, the save folder and the
// daily log, on paths of any length: looking at an entry without following
// a link, listing a folder, making a folder, giving a file its
// modification time and permissions, replacing one file by another.
//
// On Linux these are the system's own calls. On Windows every path is
// handed to the system in its long form (\\?\C:\..., \\?\UNC\server\share\...)
// where it would otherwise pass the system's path limit, so that a save
// folder deep in a tree, or on a network share, takes recordings of any name
// the destination can hold; the C runtime's file calls cannot take that form,
// so these go to the Win32 calls directly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// One entry as it lies on the disk; a link is the link itself.
struct EntryStatus {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    // On Windows the write bits stand for the read-only attribute: none
    // when it is set, all when not.
    std::filesystem::perms permissions = std::filesystem::perms::unknown;
    std::uintmax_t size = 0;  // regular files
    std::filesystem::file_time_type modified{};
};

// The entry at `path`. A missing entry is type not_found, with ec clear;
// other failures leave type none and set ec.
EntryStatus Examine(const std::filesystem::path& path, std::error_code& ec);

// The names in a folder, with the type of each (links not followed), in
// the order the system lists them; "." and ".." are left out. ec is set
// when the folder cannot be listed, or when the listing broke off (the
// entries before are kept).
struct FolderEntry {
    std::filesystem::path name;
    std::filesystem::file_type type = std::filesystem::file_type::none;
};
std::vector<FolderEntry> ListFolder(const std::filesystem::path& folder, std::error_code& ec);

// Makes one folder; true when it was made. False with ec clear when a
// folder of that name exists already, with ec set on any other outcome
// (a file of that name: file_exists).
bool MakeFolder(const std::filesystem::path& folder, std::error_code& ec);

// Makes the folder and every missing folder above it.
bool MakeFolders(const std::filesystem::path& folder, std::error_code& ec);

// Sets a file's modification time.
bool SetModified(const std::filesystem::path& path, std::filesystem::file_time_type time, std::error_code& ec);

// Sets the permissions of a file or folder (on Windows: its read-only
// attribute, set when `permissions` has no write bit).
bool SetPermissions(const std::filesystem::path& path, std::filesystem::perms permissions, std::error_code& ec);

// Renames `from` to `to`, replacing a file that is there (never a folder).
bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// The bytes this process may still write to the file system that holds
// `folder`; none when it cannot be told.
std::optional<std::uintmax_t> FreeSpace(const std::filesystem::path& folder);

// The path as the system's calls receive it: on Windows the long form where
// the path would pass the system's limit, the path itself elsewhere.
std::filesystem::path SystemPath(const std::filesystem::path& path);

// Test seam: told of every path as it is handed to the system's file calls
// of this layer and of DurableFiles.h (on Windows; nothing calls it
// elsewhere). Empty to stop.
void ObserveSystemPaths(std::function<void(const std::filesystem::path&)> observer);

}  // namespace platform
