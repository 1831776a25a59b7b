// Reading a file from its storage device, past the system's file cache,
// alone or while copying it (the rest of DurableFiles.h lives in
// DurableFiles.cpp).

#include <windows.h>

#include <memory>

#include "platform/DurableFiles.h"
#include "platform/Files.h"
#include "platform/windows/FileErrors.h"

namespace platform {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct PagesRelease {
    void operator()(void* pages) const { ::VirtualFree(pages, 0, MEM_RELEASE); }
};
using Pages = std::unique_ptr<void, PagesRelease>;

std::error_code LastError()
{
    return windows::FileError(::GetLastError());
}

}  // namespace

// FILE_FLAG_NO_BUFFERING reads go to the device, not to the cache manager.
// They must start on a sector boundary and ask for whole sectors, into a
// buffer aligned to the sector size: VirtualAlloc gives page-aligned memory,
// and chunks of 1 MiB read from offset 0 keep every offset and length a
// multiple of any sector size in use (512 or 4096 bytes). At the end of the
// file the read returns the bytes that are left.
bool ReadFromDevice(const std::filesystem::path& file, const ChunkConsumer& consume, std::error_code& ec)
{
    constexpr DWORD kChunk = 1u << 20;
    Handle handle(::CreateFileW(SystemPath(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        handle.release();
        ec = LastError();
        return false;
    }
    Pages buffer(::VirtualAlloc(nullptr, kChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!buffer) {
        ec = LastError();
        return false;
    }
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle.get(), buffer.get(), kChunk, &got, nullptr)) {
            ec = LastError();
            return false;
        }
        if (got == 0)
            break;
        if (!consume(std::span<const std::byte>(static_cast<const std::byte*>(buffer.get()), got))) {
            ec = std::make_error_code(std::errc::operation_canceled);
            return false;
        }
    }
    ec.clear();
    return true;
}

// The source is read past the cache, so there are no cached pages to copy
// from: every chunk is written from the buffer.
CopyEnd CopyFromDevice(const std::filesystem::path& from, const std::filesystem::path& to,
                       const ChunkConsumer& consume, std::error_code& ec)
{
    Handle out(::CreateFileW(SystemPath(to).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out.get() == INVALID_HANDLE_VALUE) {
        out.release();
        ec = LastError();
        return CopyEnd::WriteFailed;
    }
    std::error_code write_ec;
    bool stopped = false;
    const bool read = ReadFromDevice(
        from,
        [&](std::span<const std::byte> chunk) {
            if (!consume(chunk)) {
                stopped = true;
                return false;
            }
            std::size_t done = 0;
            while (done < chunk.size()) {
                DWORD written = 0;
                if (!::WriteFile(out.get(), chunk.data() + done, static_cast<DWORD>(chunk.size() - done), &written,
                                 nullptr)) {
                    write_ec = LastError();
                    return false;
                }
                if (written == 0) {
                    write_ec = std::make_error_code(std::errc::io_error);
                    return false;
                }
                done += written;
            }
            return true;
        },
        ec);
    if (write_ec) {
        ec = write_ec;
        return CopyEnd::WriteFailed;
    }
    if (!read)
        return stopped ? CopyEnd::Canceled : CopyEnd::ReadFailed;
    if (!::CloseHandle(out.release())) {
        ec = LastError();
        return CopyEnd::WriteFailed;
    }
    return CopyEnd::Copied;
}

}  // namespace platform
