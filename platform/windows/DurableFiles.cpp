#include "platform/DurableFiles.h"

#include "platform/windows/Win32.h"

namespace platform {

namespace {

std::error_code LastError()
{
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// A handle closed with the object.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (IsOpen())
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Flushing needs a handle with write access.
HANDLE OpenForFlush(const std::filesystem::path& path, DWORD flags)
{
    return CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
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
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (ec.value() != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (!SetFileAttributesW(file.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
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
    if (!SetFileAttributesW(file.c_str(), attributes) && flushed) {
        ec = LastError();
        return false;
    }
    return flushed;
}

bool SyncFolder(const std::filesystem::path& folder, std::error_code& ec)
{
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ec = LastError();
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    // Renames into the folder are written through (RenameNoReplace); a flush
    // of the folder covers its other changes on the file systems that take
    // one. Those that refuse it keep their entries durable themselves.
    Handle handle(OpenForFlush(folder, FILE_FLAG_BACKUP_SEMANTICS));
    if (handle.IsOpen())
        FlushFileBuffers(handle.get());
    ec.clear();
    return true;
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is
    // taken; write-through returns only once the new name is on the disk.
    // Without MOVEFILE_COPY_ALLOWED it never copies between volumes.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        ec.clear();
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        ec = std::make_error_code(std::errc::file_exists);
    else
        ec = {static_cast<int>(error), std::system_category()};
    return false;
}

namespace {

std::optional<DWORD> VolumeSerialNumber(const std::filesystem::path& path)
{
    // No access rights needed to read the file's information; folders open
    // with backup semantics.
    Handle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsOpen())
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
        return std::nullopt;
    return info.dwVolumeSerialNumber;
}

}  // namespace

std::optional<bool> SameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const std::optional<DWORD> volume_a = VolumeSerialNumber(a);
    const std::optional<DWORD> volume_b = VolumeSerialNumber(b);
    if (!volume_a || !volume_b)
        return std::nullopt;
    return *volume_a == *volume_b;
}

}  // namespace platform
