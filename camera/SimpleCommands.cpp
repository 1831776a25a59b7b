/*
 * Turns each camera command into one RunCommand call, which authenticates, exchanges the block and
 * takes the pause. The two records travel as raw bytes, as payload when written and as answer
 * buffer when read, and the ID accessors edit only their own fields. SetClock alone does work
 * beforehand, lining the send up with a whole second.
 */
#include "camera/SimpleCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include <wx/datetime.h>

#include "camera/ControlChannel.h"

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

// A view without the terminator; the text must outlive its use.
std::span<const std::uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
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

int GetBasicInfo(libusb_device_handle* handle, std::string_view password, BasicInfo& info, int& result)
{
    // A result of 1 alone does not prove `info` was filled: a status other than 0x00 and 0x01 also
    // gives 1, but copies nothing.
    return RunCommand(handle, password, CameraCommand::GetBasicInfo, {}, info.bytes, result);
}

int SetBasicInfo(libusb_device_handle* handle, std::string_view password, const BasicInfo& info, int& result)
{
    // All 94 bytes go out, so start from a record read from the camera, or its other data is
    // overwritten with whatever the caller had.
    return RunCommand(handle, password, CameraCommand::SetBasicInfo, info.bytes, {}, result);
}

int GetMenuConfig(libusb_device_handle* handle, std::string_view password, MenuConfig& config, int& result)
{
    return RunCommand(handle, password, CameraCommand::GetMenuConfig, {}, config.bytes, result);
}

int SetMenuConfig(libusb_device_handle* handle, std::string_view password, const MenuConfig& config, int& result)
{
    return RunCommand(handle, password, CameraCommand::SetMenuConfig, config.bytes, {}, result);
}

int SetMSDC(libusb_device_handle* handle, std::string_view password, int& result)
{
    return RunCommand(handle, password, CameraCommand::SetMSDC, {}, {}, result);
}

int ChangePassword(libusb_device_handle* handle, std::string_view new_password,
                   std::string_view current_password, int& result)
{
    // The new password is the payload and the current one authenticates. Both parameters have the
    // same type, so swapped arguments would still compile.
    return RunCommand(handle, current_password, CameraCommand::ChangePassword, Bytes(new_password), {}, result);
}

int Set_Led_Simple(libusb_device_handle* handle, std::string_view password, std::uint8_t code, int& result)
{
    const std::uint8_t payload[1] = {code};
    return RunCommand(handle, password, CameraCommand::Set_Led_Simple, payload, {}, result);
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

int SetClock(libusb_device_handle* handle, std::string_view password, int& result, WallClock& clock)
{
    if (!handle)
        return result = 0;  // no camera: no reason to wait for the second
    clock.Wait(WaitToNextSecond(clock.Now()));
    // The clock is read again after the wait, so the digits name the second just begun: called at
    // 10:00:00.300, it waits 700 ms and sends 100001 as the time.
    const std::string digits = ClockDigits(clock.Now());
    return RunCommand(handle, password, CameraCommand::SetClock, Bytes(digits), {}, result);
}
