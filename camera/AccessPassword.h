#pragma once
// The access password: the password with which the system authenticates every
// camera command of the normal flow, on the control channel and on the
// mass-storage channel alike. It is the same for every camera.
//
// It is not part of config.ini. An installer changes it without rebuilding by
// placing "camera.ini" beside the executable with the line
//     access_password=<password>
// (1 to 11 ASCII letters or digits). Without that file or key, or with a value
// that is not such a password, the built-in default applies. The password is
// never logged or shown.

#include <filesystem>
#include <string>

inline constexpr char kDefaultAccessPassword[] = "pilnox";
inline constexpr char kCameraIniName[] = "camera.ini";
inline constexpr char kAccessPasswordKey[] = "access_password";

// The access password of this process, read from camera.ini beside the
// executable at the first call.
const std::string& AccessPassword();

// The access password as set by the given file.
std::string LoadAccessPassword(const std::filesystem::path& ini_file);
