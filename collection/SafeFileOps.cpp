#include "collection/SafeFileOps.h"

#include <span>
#include <string>
#include <string_view>

#include "collection/Sha256.h"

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
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code status_ec;
        if (it->symlink_status(status_ec).type() == fs::file_type::regular && IsPartialName(it->path().filename())) {
            std::error_code remove_ec;
            if (fs::remove(it->path(), remove_ec))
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

    // The folders on the way exist by now: none of them may lead elsewhere.
    std::error_code ec;
    const fs::path real_outer = fs::weakly_canonical(outer, ec);
    if (ec)
        return std::nullopt;
    const fs::path real_folder = fs::weakly_canonical(target.parent_path(), ec);
    if (ec || (real_folder != real_outer && !IsBelow(real_outer, real_folder)))
        return std::nullopt;
    const auto target_status = fs::symlink_status(target, ec);
    if (target_status.type() == fs::file_type::symlink)
        return std::nullopt;
    return target;
}

fs::path NumberedName(const fs::path& target, int n)
{
    fs::path name = target.stem();
    name += " (" + std::to_string(n) + ")";
    name += target.extension();
    return target.parent_path() / name;
}
