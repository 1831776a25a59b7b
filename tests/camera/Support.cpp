/*
 * Converts what a test can write down legibly, a local calendar time or hex digits, into the time
 * points and bytes it works with.
 */
#include "tests/camera/Support.h"

#include <wx/datetime.h>

namespace camtest {

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second,
                                                int millisecond)
{
    // Months come in as 1 to 12 while wxDateTime counts them from 0, so March, 3, is passed as 2.
    const wxDateTime local(static_cast<wxDateTime::wxDateTime_t>(day), static_cast<wxDateTime::Month>(month - 1),
                           year, static_cast<wxDateTime::wxDateTime_t>(hour),
                           static_cast<wxDateTime::wxDateTime_t>(minute), static_cast<wxDateTime::wxDateTime_t>(second),
                           static_cast<wxDateTime::wxDateTime_t>(millisecond));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(local.GetValue().GetValue()));
}

std::vector<std::uint8_t> FromHex(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    // Two digits make one byte, "0aff" giving 0x0a and 0xff; a single digit left at the end adds
    // nothing.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace camtest
