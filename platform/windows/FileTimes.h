#pragma once
// File times between Windows (100-nanosecond steps since 1601) and
// std::filesystem.

#include <filesystem>

#include "platform/windows/Win32.h"

namespace platform::windows {

std::filesystem::file_time_type FromFileTime(const FILETIME& time);
FILETIME ToFileTime(std::filesystem::file_time_type time);

}  // namespace platform::windows
