/*
 * Converts between FILETIME and file_time_type by way of nanoseconds since 1970, shifting by
 * kEpochTicks and scaling by 100 in opposite directions.
 */
#include "platform/windows/FileTimes.h"

#include <chrono>
#include <cstdint>

namespace platform::windows {

namespace {

// 1970-01-01, the system clock's epoch, in steps since 1601.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

}  // namespace

std::filesystem::file_time_type FromFileTime(const FILETIME& time)
{
    // The high half is widened before the shift, which would otherwise overflow 32 bits.
    const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // The epoch comes off before scaling: 10,000,000 ticks past it become 1,000,000,000 ns, one
    // second after 1970.
    const std::chrono::sys_time<std::chrono::nanoseconds> since_1970{
        std::chrono::nanoseconds((ticks - kEpochTicks) * 100)};
    return std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(
        std::chrono::file_clock::from_sys(since_1970));
}

FILETIME ToFileTime(std::filesystem::file_time_type time)
{
    const auto since_1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
    const std::int64_t ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100 + kEpochTicks;
    FILETIME result;
    // The low 32 bits go here and the rest into the high half, undoing the join in FromFileTime.
    result.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    result.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return result;
}

}  // namespace platform::windows
