/*
 * Tells whether the save folder is really there by comparing file system numbers, and makes camera
 * folders below it. The constructor walks up from the root to remember the file system under its
 * mount. LookNow compares against that number and leaves its answer in two atomics, so There and
 * FreeBytes never touch the disk.
 */
#include "supervision/SaveRoot.h"

#include <system_error>
#include <utility>

#include "platform/DurableFiles.h"
#include "platform/Files.h"
#include "platform/PathText.h"

namespace fs = std::filesystem;

namespace {

bool IsFolder(const fs::path& path)
{
    std::error_code ec;
    return platform::Examine(path, ec).type == fs::file_type::directory;
}

}  // namespace

SaveRootWatch::SaveRootWatch(fs::path root) : root_(std::move(root))
{
    const std::optional<std::uint64_t> own = platform::FileSystemOf(root_);
    if (!own)
        return;
    // With a disk mounted at /mnt/disk and the root /mnt/disk/save, the walk passes /mnt/disk,
    // which has the root's number, and stops at /mnt, whose number is kept.
    for (fs::path above = root_.parent_path(); !above.empty(); above = above.parent_path()) {
        const std::optional<std::uint64_t> file_system = platform::FileSystemOf(above);
        if (file_system && *file_system != *own) {
            below_ = file_system;
            break;
        }
        // The top folder is its own parent, so the walk would never end without this.
        if (above == above.parent_path())
            break;
    }
}

bool SaveRootWatch::LookNow()
{
    // Followed if it is a link (the operator may have named one).
    std::error_code ec;
    bool there = fs::is_directory(root_, ec);
    // An empty mount point is still a directory; only its file system number gives it away.
    if (there && below_)
        there = platform::FileSystemOf(root_) != below_;
    there_ = there;
    if (there) {
        const std::optional<std::uintmax_t> free = platform::FreeSpace(root_);
        free_ = free ? static_cast<std::uint64_t>(*free) : kUnknown;
    }
    return there;
}

std::optional<std::uint64_t> SaveRootWatch::FreeBytes() const
{
    const std::uint64_t free = free_.load();
    if (free == kUnknown)
        return std::nullopt;
    return free;
}

wxString SaveRootWatch::MissingText() const
{
    return wxString::Format(L"保存先が見つかりません (%s)", PathText(root_));
}

bool MakeCameraFolder(const fs::path& root, const fs::path& camera_folder, bool& made)
{
    made = false;
    const fs::path relative = camera_folder.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..")
        return false;
    fs::path level = root;
    for (const fs::path& name : relative) {
        level /= name;
        std::error_code ec;
        const bool made_now = platform::MakeFolder(level, ec);
        // Also turns away a name that something other than a folder already holds.
        if (ec || !IsFolder(level))
            return false;
        if (made_now) {
            // The new name must last as long as the recordings put below it.
            made = true;
            std::error_code sync_ec;
            platform::SyncFolder(level.parent_path(), sync_ec);
        }
    }
    return true;
}
