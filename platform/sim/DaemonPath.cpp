/*
 * Rebuilds a path named by the daemon as one this system can open.
 */
#include "platform/sim/DaemonPath.h"

#include <algorithm>
#include <string>

namespace platform::simwire {

std::filesystem::path PathFromDaemon(std::string_view text)
{
    // A path built from char8_t is read as UTF-8, not in the system's narrow encoding.
    std::u8string path(text.begin(), text.end());
    if constexpr (std::filesystem::path::preferred_separator == L'\\') {
        if (!path.empty() && path.front() == u8'/') {
            std::replace(path.begin(), path.end(), u8'/', u8'\\');
            path.insert(0, u8"Z:");
        }
    }
    return std::filesystem::path(path);
}

}  // namespace platform::simwire
