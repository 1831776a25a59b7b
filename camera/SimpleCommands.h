#pragma once
// The two records a camera in simple mode reads and writes, BasicInfo
// (identity) and MenuConfig (recording settings), the indicator codes and the
// clock text of SetClock. The commands themselves are exchanges of the
// control channel (ControlChannel.h) that the conversations send one step at
// a time, with the command pause as the rest before their next step.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>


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

// Time from `now` to the next whole second: 1 to 1000 ms; a time exactly on
// a whole second waits a full second.
std::chrono::milliseconds WaitToNextSecond(std::chrono::system_clock::time_point now);

// The 14 clock digits of a time in local time: year, month, day, hour,
// minute, second ("%04d%02d%02d%02d%02d%02d").
std::string ClockDigits(std::chrono::system_clock::time_point time);
