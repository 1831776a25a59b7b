#include "collection/SafeFileOps.h"

#include <string>
#include <string_view>

#include "platform/DurableFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialSuffix = ".tesrin-partial";

void RemoveQuietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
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
    fs::path name(".");
    name += target.filename();
    name += std::string(kPartialSuffix);
    return target.parent_path() / name;
}

bool IsPartialName(const fs::path& file_name)
{
    const std::u8string name = file_name.filename().u8string();
    const std::u8string suffix(kPartialSuffix.begin(), kPartialSuffix.end());
    return name.size() > suffix.size() + 1 && name.front() == u8'.' && name.ends_with(suffix);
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

FileOutcome SafeCopyFile(const fs::path& source, const fs::path& target, SameNamePolicy policy, std::error_code& ec)
{
    ec.clear();
    // A target whose status cannot be read is treated as absent here; the
    // final rename below still never replaces a file when skipping.
    if (policy == SameNamePolicy::Skip && Exists(target))
        return FileOutcome::Skipped;

    const fs::path partial = PartialPathFor(target);
    RemoveQuietly(partial);
    auto fail = [&](std::error_code error) {
        RemoveQuietly(partial);
        ec = error;
        return FileOutcome::Failed;
    };

    std::error_code e;
    const std::uintmax_t size = fs::file_size(source, e);
    if (e)
        return fail(e);
    if (!fs::copy_file(source, partial, fs::copy_options::overwrite_existing, e))
        return fail(e ? e : std::make_error_code(std::errc::io_error));
    // The whole recording, not what a dying device let through.
    const std::uintmax_t written = fs::file_size(partial, e);
    if (e)
        return fail(e);
    if (written != size)
        return fail(std::make_error_code(std::errc::io_error));
    if (!platform::SyncFile(partial, e))
        return fail(e);

    if (policy == SameNamePolicy::Skip) {
        if (!platform::RenameNoReplace(partial, target, e)) {
            if (e == std::errc::file_exists) {
                RemoveQuietly(partial);
                return FileOutcome::Skipped;
            }
            return fail(e);
        }
    } else {
        fs::rename(partial, target, e);
        if (e)
            return fail(e);
    }
    // The new name itself must be on the disk before anyone relies on it.
    if (!platform::SyncFolder(target.parent_path(), e)) {
        ec = e;
        return FileOutcome::Failed;
    }
    return FileOutcome::Copied;
}

FileOutcome SafeMoveFile(const fs::path& source, const fs::path& target, SameNamePolicy policy, std::error_code& ec)
{
    ec.clear();
    if (policy == SameNamePolicy::Skip && Exists(target))
        return FileOutcome::Skipped;

    const std::optional<bool> same = platform::SameFileSystem(source.parent_path(), target.parent_path());
    if (same.value_or(false)) {
        std::error_code e;
        if (policy == SameNamePolicy::Skip) {
            if (!platform::RenameNoReplace(source, target, e)) {
                if (e == std::errc::file_exists)
                    return FileOutcome::Skipped;
                ec = e;
                return FileOutcome::Failed;
            }
        } else {
            fs::rename(source, target, e);
            if (e) {
                ec = e;
                return FileOutcome::Failed;
            }
        }
        if (!platform::SyncFolder(target.parent_path(), e)) {
            ec = e;
            return FileOutcome::Failed;
        }
        platform::SyncFolder(source.parent_path(), e);  // the old name's removal; the file is safe either way
        return FileOutcome::Copied;
    }

    const FileOutcome copied = SafeCopyFile(source, target, policy, ec);
    if (copied != FileOutcome::Copied)
        return copied;
    // The copy is complete and on the disk: only now may the source go.
    std::error_code e;
    if (!fs::remove(source, e) || e) {
        ec = e ? e : std::make_error_code(std::errc::no_such_file_or_directory);
        return FileOutcome::Failed;
    }
    return FileOutcome::Copied;
}
