#include "collection/SafeFileOps.h"

#include <span>
#include <string>
#include <string_view>

#include "collection/Sha256.h"
#include "platform/DurableFiles.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialPrefix = ".tesrin-partial-";
constexpr std::size_t kPartialDigits = 16;
// The names of earlier versions: ".<name>.tesrin-partial".
constexpr std::string_view kLegacyPartialSuffix = ".tesrin-partial";

bool IsLowerHex(std::u8string_view text)
{
    for (const char8_t c : text)
        if (!((c >= u8'0' && c <= u8'9') || (c >= u8'a' && c <= u8'f')))
            return false;
    return true;
}

// True when `inner` names something below `outer` (both in normal form).
bool IsBelow(const fs::path& outer, const fs::path& inner)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty())  // trailing separator of the outer path
            continue;
        if (i == inner.end() || *i != *o)
            return false;
    }
    for (; i != inner.end(); ++i)
        if (!i->empty())
            return true;
    return false;
}

fs::path WithoutTrailingSeparator(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

}  // namespace

fs::path PartialPathFor(const fs::path& target)
{
    // Files in flight at once have different targets, so different names
    // here (two of them sharing 64 bits of a SHA-256 is not to be expected).
    const std::u8string name = target.filename().u8string();
    Sha256 hash;
    hash.Update(std::as_bytes(std::span(name.data(), name.size())));
    const std::string digits = HexText(hash.Finish()).substr(0, kPartialDigits);
    return target.parent_path() / (std::string(kPartialPrefix) + digits);
}

bool IsPartialName(const fs::path& file_name)
{
    const std::u8string name = file_name.filename().u8string();
    const std::u8string prefix(kPartialPrefix.begin(), kPartialPrefix.end());
    if (name.size() == prefix.size() + kPartialDigits && name.starts_with(prefix) &&
        IsLowerHex(std::u8string_view(name).substr(prefix.size())))
        return true;
    const std::u8string legacy(kLegacyPartialSuffix.begin(), kLegacyPartialSuffix.end());
    return name.size() > legacy.size() + 1 && name.front() == u8'.' && name.ends_with(legacy);
}

int RemovePartialLeftovers(const fs::path& folder)
{
    int removed = 0;
    std::error_code ec;
    for (const platform::FolderEntry& entry : platform::ListFolder(folder, ec)) {
        const fs::path path = folder / entry.name;
        if (entry.type == fs::file_type::directory) {
            removed += RemovePartialLeftovers(path);
        } else if (entry.type == fs::file_type::regular && IsPartialName(entry.name)) {
            std::error_code remove_ec;
            if (platform::RemoveFile(path, remove_ec))
                ++removed;
        }
    }
    return removed;
}

std::optional<fs::path> TargetInside(const fs::path& destination, const fs::path& source_root, const fs::path& file)
{
    const fs::path relative = file.lexically_normal().lexically_relative(WithoutTrailingSeparator(source_root));
    if (relative.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return std::nullopt;
    for (const fs::path& part : relative)
        if (part == ".." || part == "." || part.empty())
            return std::nullopt;
    if (IsPartialName(relative.filename()))
        return std::nullopt;

    const fs::path outer = WithoutTrailingSeparator(destination);
    const fs::path target = (outer / relative).lexically_normal();
    if (!IsBelow(outer, target))
        return std::nullopt;

    // Nothing on the way below the destination, nor the target itself, may
    // be a link (it could lead anywhere); the destination itself may.
    fs::path at = outer;
    for (const fs::path& part : relative) {
        at /= part;
        std::error_code ec;
        const platform::EntryStatus entry = platform::Examine(at, ec);
        // A name the destination refuses cannot be a link either: the copy
        // meets the same refusal and reports it for this file.
        if (ec == std::errc::filename_too_long || ec == std::errc::invalid_argument ||
            ec == std::errc::illegal_byte_sequence)
            break;
        if (ec || entry.type == fs::file_type::symlink)
            return std::nullopt;
        if (entry.type == fs::file_type::not_found)
            break;  // nothing further down exists either
    }
    return target;
}

fs::path NumberedName(const fs::path& target, int n)
{
    fs::path name = target.stem();
    name += " (" + std::to_string(n) + ")";
    name += target.extension();
    return target.parent_path() / name;
}

bool SyncUnderName(const fs::path& file, std::error_code& ec)
{
    return platform::SyncFile(file, ec) && platform::SyncFolder(file.parent_path(), ec);
}
