/*
 * Maps a Win32 error number to a std::error_code by searching a fixed table, and falls back to the
 * system category for numbers the table lacks. The result depends on the argument alone, so a
 * caller has to fetch GetLastError before another system call can overwrite it.
 */
#include "platform/windows/FileErrors.h"

#include <utility>

#include "platform/windows/Win32.h"

namespace platform::windows {

std::error_code FileError(unsigned long win32_error)
{
    // Several numbers share one condition, so callers cannot tell them apart afterwards: a file in
    // use (ERROR_SHARING_VIOLATION) and one without access rights both become permission_denied.
    // No number occurs twice, so the order of the rows does not matter.
    static const std::pair<DWORD, std::errc> known[] = {
        {ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
        {ERROR_PATH_NOT_FOUND, std::errc::no_such_file_or_directory},
        {ERROR_BAD_NETPATH, std::errc::no_such_file_or_directory},
        {ERROR_BAD_NET_NAME, std::errc::no_such_file_or_directory},
        {ERROR_INVALID_DRIVE, std::errc::no_such_file_or_directory},
        {ERROR_ACCESS_DENIED, std::errc::permission_denied},
        {ERROR_SHARING_VIOLATION, std::errc::permission_denied},
        {ERROR_LOCK_VIOLATION, std::errc::permission_denied},
        {ERROR_DISK_FULL, std::errc::no_space_on_device},
        {ERROR_HANDLE_DISK_FULL, std::errc::no_space_on_device},
        {ERROR_WRITE_PROTECT, std::errc::read_only_file_system},
        {ERROR_FILE_EXISTS, std::errc::file_exists},
        {ERROR_ALREADY_EXISTS, std::errc::file_exists},
        {ERROR_FILENAME_EXCED_RANGE, std::errc::filename_too_long},
        {ERROR_INVALID_NAME, std::errc::invalid_argument},
        {ERROR_BAD_PATHNAME, std::errc::invalid_argument},
        {ERROR_DIRECTORY, std::errc::not_a_directory},
        {ERROR_DIR_NOT_EMPTY, std::errc::directory_not_empty},
        {ERROR_CRC, std::errc::io_error},
        {ERROR_IO_DEVICE, std::errc::io_error},
        {ERROR_SECTOR_NOT_FOUND, std::errc::io_error},
        {ERROR_GEN_FAILURE, std::errc::io_error},
        {ERROR_NOT_READY, std::errc::no_such_device},
        {ERROR_DEVICE_NOT_CONNECTED, std::errc::no_such_device},
        {ERROR_DEV_NOT_EXIST, std::errc::no_such_device},
        {ERROR_NETNAME_DELETED, std::errc::no_such_device},
        {ERROR_OPERATION_ABORTED, std::errc::operation_canceled},
    };
    for (const auto& [error, condition] : known)
        if (error == win32_error)
            return std::make_error_code(condition);
    // Zero is not in the table either, so ERROR_SUCCESS gives a code of value 0, which tests as no
    // error.
    return {static_cast<int>(win32_error), std::system_category()};
}

}  // namespace platform::windows
