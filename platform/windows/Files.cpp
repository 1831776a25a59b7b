#include "platform/Files.h"

#include <mutex>
#include <utility>

#include "platform/windows/FileErrors.h"
#include "platform/windows/FileTimes.h"
#include "platform/windows/FileHandle.h"
#include "platform/windows/Win32.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The longest path every call takes in its plain form: CreateDirectoryW
// leaves room for an 8.3 name below MAX_PATH.
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

// Held while the observer is set and also while it runs. The mutex is not recursive, so an
// observer must not call SystemPath, ObserveSystemPaths or an operation here that uses them.
std::mutex observer_mutex;
std::function<void(const fs::path&)> observer;

std::wstring LongForm(const std::wstring& path)
{
    if (path.starts_with(L"\\\\?\\"))
        return path;
    // The long form is taken as it stands: it must be absolute, with
    // backslashes and without "." or "..", which GetFullPathNameW sees to.
    std::wstring full(path.size() + MAX_PATH, L'\0');
    // When the buffer suffices, the call returns the length without the terminating NUL; otherwise
    // it returns the size needed with the NUL. A result below the buffer size therefore means
    // success, and anything else leads to another try with a larger buffer.
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // The path goes back unchanged, so the file call that uses it reports the error.
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length + 1);
    }
    if (full.starts_with(L"\\\\.\\"))
        return full;  // a device, not a file
    // A share needs the UNC prefix in place of its two leading backslashes: \\server\share\x
    // becomes \\?\UNC\server\share\x, while C:\data below becomes \\?\C:\data.
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The reparse bit is tested first because a junction carries the directory bit as well and would
// otherwise pass for a plain folder.
fs::file_type TypeOf(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return fs::file_type::symlink;  // a link or a junction: never followed
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return fs::file_type::directory;
    return fs::file_type::regular;
}

// The read-only attribute is the sole input: with it the three write bits are missing (0555),
// without it everything is granted (0777). Access control lists are not consulted.
fs::perms PermissionsOf(DWORD attributes)
{
    constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (attributes & FILE_ATTRIBUTE_READONLY) ? fs::perms::all & ~kWrite : fs::perms::all;
}

using Handle = windows::FileHandle;

}  // namespace

// With MAX_PATH at 260 the limit is 248, so a path of 247 characters stays as it is and one of 248
// goes through LongForm.
fs::path SystemPath(const fs::path& path)
{
    const std::wstring& text = path.native();
    fs::path system = text.size() < kPlainPathLimit ? path : fs::path(LongForm(text));
    std::lock_guard lock(observer_mutex);
    if (observer)
        observer(system);
    return system;
}

void ObserveSystemPaths(std::function<void(const fs::path&)> seen)
{
    std::lock_guard lock(observer_mutex);
    observer = std::move(seen);
}

// A missing entry is an answer, not an error: type not_found with ec clear. Callers must look at
// ec first, since other failures leave the entry without a result.
EntryStatus Examine(const fs::path& path, std::error_code& ec)
{
    EntryStatus entry;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        // Just these two numbers count as absence. ERROR_BAD_NETPATH, for one, still ends up in
        // ec, although FileError maps it to no_such_file_or_directory too.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            entry.type = fs::file_type::not_found;
            ec.clear();
        } else {
            ec = windows::FileError(error);
        }
        return entry;
    }
    ec.clear();
    entry.type = TypeOf(data.dwFileAttributes);
    entry.permissions = PermissionsOf(data.dwFileAttributes);
    // Folders and links keep the default size. For files the halves are joined in 64 bits: high 1
    // and low 0 give 4 GiB.
    if (entry.type == fs::file_type::regular)
        entry.size = (std::uintmax_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    entry.modified = windows::FromFileTime(data.ftLastWriteTime);
    return entry;
}

// If the listing breaks off midway, the entries found so far are returned together with the error,
// so a non-empty result does not prove a complete one.
std::vector<FolderEntry> ListFolder(const fs::path& folder, std::error_code& ec)
{
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW found{};
    // The basic info level leaves out the 8.3 names, which are not used here, and the large fetch
    // asks for bigger batches per query.
    const HANDLE search = FindFirstFileExW(SystemPath(folder / L"*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        ec = windows::FileError(GetLastError());
        return entries;
    }
    ec.clear();
    // The opening call has already filled in the first entry, so it is handled before
    // FindNextFileW is asked for more.
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        entries.push_back({fs::path(name), TypeOf(found.dwFileAttributes)});
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may overwrite it. ERROR_NO_MORE_FILES is the normal end of the
    // listing.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        ec = windows::FileError(error);
    return entries;
}

// True means this call created the folder. False with ec clear means it was there already, so
// callers need ec to recognise a failure.
bool MakeFolder(const fs::path& folder, std::error_code& ec)
{
    if (CreateDirectoryW(SystemPath(folder).c_str(), nullptr)) {
        ec.clear();
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        std::error_code type_ec;
        // Windows reports the same error for a file of that name. A link or junction has type
        // symlink in Examine and so ends in file_exists as well.
        if (Examine(folder, type_ec).type == fs::file_type::directory) {
            ec.clear();
            return false;
        }
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    ec = windows::FileError(error);
    return false;
}

bool MakeFolders(const fs::path& folder, std::error_code& ec)
{
    // Up to the first folder that is there, then down again.
    std::vector<fs::path> missing;
    fs::path at = folder.lexically_normal();
    if (!at.has_filename())
        at = at.parent_path();
    for (;;) {
        const EntryStatus entry = Examine(at, ec);
        if (ec)
            return false;
        if (entry.type == fs::file_type::directory)
            break;
        if (entry.type != fs::file_type::not_found) {
            ec = std::make_error_code(std::errc::not_a_directory);
            return false;
        }
        // Collected deepest first: for C:\a\b\c with only C:\a present, the list is C:\a\b\c,
        // C:\a\b. The second loop runs backwards because a parent must exist before its child.
        missing.push_back(at);
        // Stops at the root, which has no parent to climb to.
        if (!at.has_relative_path() || at.parent_path() == at)
            break;
        at = at.parent_path();
    }
    bool made = false;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // A folder that someone else creates after the check above gives false with ec clear, so
        // the loop carries on.
        if (MakeFolder(*it, ec))
            made = true;
        else if (ec)
            return false;
    }
    ec.clear();
    return made;
}

// Backup semantics are required to open a folder, and the reparse flag makes the new time apply to
// a link itself, not its target. Full sharing lets the open succeed beside other users of the file
// that permit it.
bool SetModified(const fs::path& path, fs::file_time_type time, std::error_code& ec)
{
    // Attributes may be written also on a read-only file.
    Handle handle(CreateFileW(SystemPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.IsOpen()) {
        ec = windows::FileError(GetLastError());
        return false;
    }
    const FILETIME written = windows::ToFileTime(time);
    // The null arguments leave the creation and access times as they are.
    if (!SetFileTime(handle.get(), nullptr, nullptr, &written)) {
        ec = windows::FileError(GetLastError());
        return false;
    }
    ec.clear();
    return true;
}

bool SetPermissions(const fs::path& path, fs::perms permissions, std::error_code& ec)
{
    const fs::path system = SystemPath(path);
    const DWORD attributes = GetFileAttributesW(system.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ec = windows::FileError(GetLastError());
        return false;
    }
    constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // One write bit of any class is enough to clear the attribute: 0444 sets read-only, 0644
    // clears it. The other attributes are carried over.
    const DWORD wanted = (permissions & kWrite) == fs::perms::none ? attributes | FILE_ATTRIBUTE_READONLY
                                                                   : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (wanted != attributes && !SetFileAttributesW(system.c_str(), wanted)) {
        ec = windows::FileError(GetLastError());
        return false;
    }
    ec.clear();
    return true;
}

// Write-through delays the return until the move has reached the disk. Copying is not allowed as a
// substitute, so a move to another volume fails.
bool RenameReplacing(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    if (MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ec.clear();
        return true;
    }
    ec = windows::FileError(GetLastError());
    return false;
}

}  // namespace platform
