/*
 * Reads and writes the two text fields inside the BasicInfo bytes, and computes a running clock
 * from the digits it was set to and the milliseconds elapsed since. It keeps no state: callers
 * hold the records and the time of setting.
 */
#include "sim/CameraRecords.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace sim {

namespace {

void PutField(BasicInfo& basic, std::size_t offset, std::size_t max, const std::string& value)
{
    std::size_t n = std::min(value.size(), max - 1);
    // Zeroing the whole field first removes the tail of a longer old value and supplies the
    // terminator. With max 8, "ABCDEFGHI" is stored as "ABCDEFG".
    std::fill(basic.begin() + static_cast<long>(offset), basic.begin() + static_cast<long>(offset + max), 0);
    std::memcpy(basic.data() + offset, value.data(), n);
}

}  // namespace

std::string CameraIdOf(const BasicInfo& basic)
{
    return ZeroTerminated(basic.data(), 8);
}

std::string UserIdOf(const BasicInfo& basic)
{
    return ZeroTerminated(basic.data() + 8, 86);
}

void PutCameraId(BasicInfo& basic, const std::string& id)
{
    PutField(basic, 0, 8, id);
}

void PutUserId(BasicInfo& basic, const std::string& id)
{
    PutField(basic, 8, 86, id);
}

bool ValidClock(const std::string& d)
{
    if (d.size() != 14 || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    int month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
    int hour = std::stoi(d.substr(8, 2)), minute = std::stoi(d.substr(10, 2));
    int second = std::stoi(d.substr(12, 2));
    // The year is free and the day is not checked against the month, so 31 February passes;
    // ClockNow carries it over into March.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
           second <= 59;
}

std::string ClockNow(const std::string& set, Ms set_at, Ms now)
{
    if (!ValidClock(set))
        return {};
    std::tm tm{};
    tm.tm_year = std::stoi(set.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(set.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(set.substr(6, 2));
    tm.tm_hour = std::stoi(set.substr(8, 2));
    tm.tm_min = std::stoi(set.substr(10, 2));
    tm.tm_sec = std::stoi(set.substr(12, 2));
    // Works in UTC both ways, so the host's time zone and daylight saving do not shift the result.
    // Set to 20241231235950, the clock reads 20250101000005 after 15 seconds.
    std::time_t t = timegm(&tm) + (now - set_at) / 1000;
    std::tm out{};
    gmtime_r(&t, &out);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d", out.tm_year + 1900, out.tm_mon + 1,
                  out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec);
    return buf;
}

}  // namespace sim
