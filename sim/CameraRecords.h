#pragma once
// The records a simulated camera holds: BasicInfo (94 bytes, with the camera
// ID and user ID as zero-terminated fields), MenuConfig (51 bytes, of which
// eleven are the bulk settings) and the clock it was set to.

#include <array>
#include <cstdint>
#include <string>

#include "sim/Values.h"

namespace sim {

using BasicInfo = std::array<std::uint8_t, 94>;
using MenuConfig = std::array<std::uint8_t, 51>;

// Camera ID and user ID as held in BasicInfo (zero-terminated fields).
std::string CameraIdOf(const BasicInfo& basic);
std::string UserIdOf(const BasicInfo& basic);
// Writes the field, cut to fit with its terminating zero.
void PutCameraId(BasicInfo& basic, const std::string& id);
void PutUserId(BasicInfo& basic, const std::string& id);

// MenuConfig byte of each bulk setting position.
inline constexpr int kSettingByte[11] = {0, 1, 3, 4, 6, 20, 36, 9, 13, 2, 8};

// Fourteen digits YYYYMMDDhhmmss of a plausible date and time.
bool ValidClock(const std::string& digits);
// The camera's clock now: the digits it was given plus the time since then;
// empty when it was never set.
std::string ClockNow(const std::string& set, Ms set_at, Ms now);

}  // namespace sim
