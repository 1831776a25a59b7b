/*
 * Owns one file handle and closes it in the destructor unless release() has handed it to the
 * caller.
 */
#pragma once
// A Win32 file handle closed with the object.

#include <utility>

#include "platform/windows/Win32.h"

namespace platform::windows {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (IsOpen())
            CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // INVALID_HANDLE_VALUE is the one closed state, matching what CreateFileW returns on failure;
    // a null handle would count as open.
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

}  // namespace platform::windows
