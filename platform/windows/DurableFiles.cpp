#include "platform/DurableFiles.h"

#include <algorithm>
#include <utility>

#include "platform/Files.h"
#include "platform/windows/FileErrors.h"
#include "platform/windows/FileTimes.h"
#include "platform/windows/FileHandle.h"
#include "platform/windows/Win32.h"

namespace platform {

namespace {

std::error_code LastError()
{
    return windows::FileError(GetLastError());
}

using Handle = windows::FileHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Flushing needs a handle with write access.
HANDLE OpenForFlush(const std::filesystem::path& path, DWORD flags)
{
    return CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool Flush(HANDLE handle, std::error_code& ec)
{
    if (!FlushFileBuffers(handle)) {
        ec = LastError();
        return false;
    }
    ec.clear();
    return true;
}

}  // namespace

bool SyncFile(const std::filesystem::path& file, std::error_code& ec)
{
    Handle handle(OpenForFlush(file, FILE_ATTRIBUTE_NORMAL));
    if (handle.IsOpen())
        return Flush(handle.get(), ec);
    ec = LastError();
    // A read-only file (a recording copied with its attributes) opens for
    // writing only after the attribute is lifted; it is put back afterwards.
    const DWORD attributes = GetFileAttributesW(SystemPath(file).c_str());
    if (ec != std::errc::permission_denied || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (!SetFileAttributesW(SystemPath(file).c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        ec = LastError();
        return false;
    }
    bool flushed = false;
    {
        Handle writable(OpenForFlush(file, FILE_ATTRIBUTE_NORMAL));
        if (writable.IsOpen())
            flushed = Flush(writable.get(), ec);
        else
            ec = LastError();
    }
    if (!SetFileAttributesW(SystemPath(file).c_str(), attributes) && flushed) {
        ec = LastError();
        return false;
    }
    return flushed;
}

bool SyncFolder(const std::filesystem::path& folder, std::error_code& ec)
{
    const DWORD attributes = GetFileAttributesW(SystemPath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ec = LastError();
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    // FlushFileBuffers needs a handle with write access (a folder opens
    // only with backup semantics); it flushes the folder's entries on the
    // file systems that take it. Those that refuse it keep their entries
    // durable themselves, or (FAT) keep a file's size and place in its entry,
    // which the file's own flush writes (SyncFile).
    Handle handle(OpenForFlush(folder, FILE_FLAG_BACKUP_SEMANTICS));
    if (handle.IsOpen())
        FlushFileBuffers(handle.get());
    ec.clear();
    return true;
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is
    // taken. Write-through is documented to flush a move made as a copy and
    // a delete before the call returns; for a rename within one volume it
    // promises nothing more, so whoever relies on the new name flushes the
    // file under it and then the folder (FlushFileBuffers, SyncFile and
    // SyncFolder). Without MOVEFILE_COPY_ALLOWED it never copies between
    // volumes.
    if (MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        ec.clear();
        return true;
    }
    ec = LastError();
    return false;
}

namespace {

std::optional<DWORD> VolumeSerialNumber(const std::filesystem::path& path)
{
    // No access rights needed to read the file's information; folders open
    // with backup semantics.
    Handle handle(CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsOpen())
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
        return std::nullopt;
    return info.dwVolumeSerialNumber;
}

}  // namespace

std::optional<std::uint64_t> FileSystemOf(const std::filesystem::path& path)
{
    if (const std::optional<DWORD> volume = VolumeSerialNumber(path))
        return *volume;
    return std::nullopt;
}

std::optional<bool> SameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const std::optional<DWORD> volume_a = VolumeSerialNumber(a);
    const std::optional<DWORD> volume_b = VolumeSerialNumber(b);
    if (!volume_a || !volume_b)
        return std::nullopt;
    return *volume_a == *volume_b;
}

std::optional<FileStamp> StampOf(const std::filesystem::path& file, std::error_code& ec)
{
    // Reading a file's information needs no access to its data; a link is
    // examined itself, not followed.
    Handle handle(CreateFileW(SystemPath(file).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsOpen()) {
        ec = LastError();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        ec = LastError();
        return std::nullopt;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.size = (std::uintmax_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    stamp.modified = windows::FromFileTime(info.ftLastWriteTime);
    ec.clear();
    return stamp;
}

bool RemoveFile(const std::filesystem::path& file, std::error_code& ec)
{
    if (DeleteFileW(SystemPath(file).c_str())) {
        ec.clear();
        return true;
    }
    ec = LastError();
    // DeleteFileW refuses a read-only file: the attribute goes first, and
    // comes back when the file stays all the same.
    const DWORD attributes = GetFileAttributesW(SystemPath(file).c_str());
    if (ec != std::errc::permission_denied || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (!SetFileAttributesW(SystemPath(file).c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        ec = LastError();
        return false;
    }
    if (DeleteFileW(SystemPath(file).c_str())) {
        ec.clear();
        return true;
    }
    ec = LastError();
    SetFileAttributesW(SystemPath(file).c_str(), attributes);
    return false;
}

bool AppendWhole(const std::filesystem::path& file, std::string_view bytes, bool create_new, std::error_code& ec)
{
    Handle handle(CreateFileW(SystemPath(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              create_new ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.IsOpen()) {
        ec = LastError();
        return false;
    }
    LARGE_INTEGER before{};
    const LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle.get(), zero, &before, FILE_END)) {
        ec = LastError();
        return false;
    }
    std::error_code error;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(handle.get(), bytes.data() + done, part, &written, nullptr) || written == 0) {
            error = written == 0 && GetLastError() == ERROR_SUCCESS ? std::make_error_code(std::errc::io_error)
                                                                     : LastError();
            break;
        }
        done += written;
    }
    if (!error && !FlushFileBuffers(handle.get()))
        error = LastError();
    if (!error) {
        ec.clear();
        return true;
    }
    // Nothing of this call may stay: a part of it would be a line that
    // nobody can check.
    if (SetFilePointerEx(handle.get(), before, nullptr, FILE_BEGIN) && SetEndOfFile(handle.get()))
        FlushFileBuffers(handle.get());
    if (create_new) {
        CloseHandle(handle.release());
        DeleteFileW(SystemPath(file).c_str());
    }
    ec = error;
    return false;
}

}  // namespace platform
