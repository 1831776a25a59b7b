#pragma once
// The commands a camera in simple mode understands, and the two records it
// reads and writes: BasicInfo (identity) and MenuConfig (recording settings).
//
// Every command is an authenticated command of the control channel: it takes
// the open device handle (null when opening failed), the password to
// authenticate with and the caller's result variable, and returns the result,
// 1 success or 0 failure, which it also writes to that variable. Retrying is
// the caller's business.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "camera/Clock.h"

struct libusb_device_handle;

// The camera's identity record (94 bytes). Bytes 0 to 7 hold the camera ID
// and bytes 8 to 15 the user ID, each ASCII and zero-terminated; the rest is
// camera data that is written back as read.
struct BasicInfo {
    static constexpr std::size_t kSize = 94;
    static constexpr std::size_t kCameraIdOffset = 0;
    static constexpr std::size_t kUserIdOffset = 8;
    // Each ID field is 8 bytes: at most 7 characters and the terminator are
    // written; reading stops at the terminator or the end of the field.
    static constexpr std::size_t kIdField = 8;

    std::array<std::uint8_t, kSize> bytes{};

    std::string CameraId() const;
    std::string UserId() const;
    // True for the camera ID "00000" exactly: the camera has none yet.
    bool CameraIdUnset() const;
    // Puts new IDs with their terminators into their fields (each cut to 7
    // characters); all other bytes stay as they are.
    void SetIds(std::string_view camera_id, std::string_view user_id);
};

// The camera ID of a camera whose ID was never set.
inline constexpr char kUnsetCameraId[] = "00000";

// True for the camera ID "00000" exactly ("00000" followed by more
// characters is an ordinary ID).
inline bool IsUnsetCameraId(std::string_view camera_id)
{
    return camera_id == kUnsetCameraId;
}

// The camera's recording settings (51 bytes). Eleven bytes hold settings,
// each a signed index into its list of choices (see CameraSettings.h); the
// other bytes are written back as read.
struct MenuConfig {
    static constexpr std::size_t kSize = 51;
    std::array<std::uint8_t, kSize> bytes{};
};

// Indicator codes of Set_Led_Simple.
inline constexpr std::uint8_t kLedCameraHeld = 0x35;        // held because of a problem
inline constexpr std::uint8_t kLedBackInSimpleMode = 0x33;  // returned from mass-storage mode

// Reads the identity into `info` on status 0x01; otherwise `info` stays as
// the caller prepared it (callers zero it first).
int GetBasicInfo(libusb_device_handle* handle, std::string_view password, BasicInfo& info, int& result);
int SetBasicInfo(libusb_device_handle* handle, std::string_view password, const BasicInfo& info, int& result);

// Reads the settings into `config` on status 0x01; otherwise `config` stays
// as the caller prepared it.
int GetMenuConfig(libusb_device_handle* handle, std::string_view password, MenuConfig& config, int& result);
int SetMenuConfig(libusb_device_handle* handle, std::string_view password, const MenuConfig& config, int& result);

// Switches the camera to mass-storage mode; it leaves the bus afterwards.
int SetMSDC(libusb_device_handle* handle, std::string_view password, int& result);

// Authenticates with the current password and sends the new one.
int ChangePassword(libusb_device_handle* handle, std::string_view new_password,
                   std::string_view current_password, int& result);

int Set_Led_Simple(libusb_device_handle* handle, std::string_view password, std::uint8_t code, int& result);

// Time from `now` to the next whole second: 1 to 1000 ms; a time exactly on
// a whole second waits a full second.
std::chrono::milliseconds WaitToNextSecond(std::chrono::system_clock::time_point now);

// The 14 clock digits of a time in local time: year, month, day, hour,
// minute, second ("%04d%02d%02d%02d%02d%02d").
std::string ClockDigits(std::chrono::system_clock::time_point time);

// Waits for the next whole second, then sends the local time's 14 digits.
int SetClock(libusb_device_handle* handle, std::string_view password, int& result,
             WallClock& clock = ClockInForce());
