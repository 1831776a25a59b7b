#pragma once
// Paths the simulator's daemon names (its drive folders) are the host's
// POSIX paths in UTF-8. A Windows build reaches them under Wine, which maps
// the drive Z: to the host's root: "/var/tmp/w/drives/E" is
// "Z:\var\tmp\w\drives\E" there.

#include <filesystem>
#include <string_view>

namespace platform::simwire {

// The daemon's path as a path of this system: on Windows an absolute POSIX
// path in Z: form; anything else as it stands.
std::filesystem::path PathFromDaemon(std::string_view text);

}  // namespace platform::simwire
