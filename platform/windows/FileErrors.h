#pragma once
// Win32 errors of file calls as the portable error conditions the rest of
// the application tells apart (a full disk, a name too long, ...); errors
// without one keep their Win32 number.

#include <system_error>

namespace platform::windows {

std::error_code FileError(unsigned long win32_error);

}  // namespace platform::windows
