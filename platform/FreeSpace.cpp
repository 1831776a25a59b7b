/*
 * Gets the free space from the standard library's query on the folder's system path.
 */
#include "platform/Files.h"

namespace platform {

std::optional<std::uintmax_t> FreeSpace(const std::filesystem::path& folder)
{
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(SystemPath(folder), ec);
    // The library reports -1 for a figure it cannot determine.
    if (ec || space.available == static_cast<std::uintmax_t>(-1))
        return std::nullopt;
    return space.available;
}

}  // namespace platform
