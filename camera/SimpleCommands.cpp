#include "camera/SimpleCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include <wx/datetime.h>


namespace {

// The search is bounded by the field, so eight bytes without a zero give an eight-character text.
std::string FieldText(const std::uint8_t* field, std::size_t size)
{
    const auto* end = std::find(field, field + size, std::uint8_t{0});
    return std::string(reinterpret_cast<const char*>(field), static_cast<std::size_t>(end - field));
}

// Copies the text and its terminator into the field, cut to fit; the bytes
// after the terminator stay as they are.
void PutField(std::uint8_t* field, std::size_t size, std::string_view text)
{
    // In an 8-byte field a 9-character text is cut to 7 and the zero lands at index 7. A size of 0
    // would wrap around.
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = 0;
}

}  // namespace

std::string BasicInfo::CameraId() const
{
    return FieldText(bytes.data() + kCameraIdOffset, kIdField);
}

std::string BasicInfo::UserId() const
{
    return FieldText(bytes.data() + kUserIdOffset, kIdField);
}

bool BasicInfo::CameraIdUnset() const
{
    return IsUnsetCameraId(CameraId());
}

void BasicInfo::SetIds(std::string_view camera_id, std::string_view user_id)
{
    PutField(bytes.data() + kCameraIdOffset, kIdField, camera_id);
    PutField(bytes.data() + kUserIdOffset, kIdField, user_id);
}

std::chrono::milliseconds WaitToNextSecond(std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // The second modulo keeps times before 1970 in range: -250 becomes 750, a wait of 250 ms. For
    // 12300 it is 300, a wait of 700 ms.
    const auto into_second = ((ms % 1000) + 1000) % 1000;
    return milliseconds(1000 - into_second);
}

std::string ClockDigits(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const wxDateTime::Tm tm = wxDateTime(wxLongLong(ms)).GetTm(wxDateTime::Local);
    char digits[64];
    // Months count from 0 in wxDateTime, hence the + 1: 5 March 2024, 09:07:02 gives
    // "20240305090702".
    std::snprintf(digits, sizeof(digits), "%04d%02d%02d%02d%02d%02d", tm.year, static_cast<int>(tm.mon) + 1,
                  tm.mday, tm.hour, tm.min, tm.sec);
    return digits;
}
