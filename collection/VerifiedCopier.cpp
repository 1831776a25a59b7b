#include "collection/VerifiedCopier.h"

#include <chrono>

#include "collection/RunReport.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

// Numbered names tried beside a taken one before the recording is given up.
constexpr int kMaxNumberedNames = 999;

fs::path WithoutTrailingSeparator(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

// Errors that concern the one name, not the destination as a whole.
bool IsNameError(const std::error_code& ec)
{
    return ec == std::errc::filename_too_long || ec == std::errc::illegal_byte_sequence ||
           ec == std::errc::invalid_argument || ec == std::errc::is_a_directory ||
           ec == std::errc::not_a_directory || ec == std::errc::file_exists ||
           ec == std::errc::directory_not_empty;
}

bool Rename(const fs::path& from, const fs::path& to, bool replace, std::error_code& ec)
{
    return replace ? platform::RenameReplacing(from, to, ec) : platform::RenameNoReplace(from, to, ec);
}

// The camera's file is still the one that was staged.
bool Unchanged(const StagedFile& staged)
{
    std::error_code ec;
    const std::optional<platform::FileStamp> now = platform::StampOf(staged.source, ec);
    return now && *now == staged.stamp;
}

constexpr fs::perms kWriteBits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

bool ReadOnly(fs::perms mode)
{
    return (mode & kWriteBits) == fs::perms::none;
}

// Modification times as far as the destination keeps them: FAT file
// systems count in steps of two seconds.
bool SameTime(fs::file_time_type a, fs::file_time_type b)
{
    const auto difference = a > b ? a - b : b - a;
    return difference <= std::chrono::seconds(2);
}

}  // namespace

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept
{
    if (this != &other) {
        Remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void PartialFile::Remove()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    platform::RemoveFile(path_, ignored);
    path_.clear();
}

bool DigestOnDisk(const fs::path& file, Sha256Digest& digest, std::error_code& ec, const std::stop_token& cancel)
{
    Sha256 hash;
    const bool read = platform::ReadFromDevice(
        file,
        [&](std::span<const std::byte> chunk) {
            hash.Update(chunk);
            return !cancel.stop_requested();
        },
        ec);
    if (read)
        digest = hash.Finish();
    return read;
}

VerifiedCopier::VerifiedCopier(fs::path source_root, fs::path destination, bool move_files, SameNamePolicy policy,
                               RunManifest& manifest, CopierOptions options)
    : source_root_(std::move(source_root)),
      destination_(WithoutTrailingSeparator(destination)),
      move_files_(move_files),
      policy_(policy),
      manifest_(manifest),
      options_(options)
{
}

StagedFile VerifiedCopier::Stage(const fs::path& file, const std::stop_token& cancel) const
{
    StagedFile staged;
    staged.source = file;
    staged.relative = file.lexically_normal().lexically_relative(WithoutTrailingSeparator(source_root_));
    staged.target = TargetInside(destination_, source_root_, file);
    auto fail = [&](NotCollected why, std::error_code ec) {
        staged.why = cancel.stop_requested() ? NotCollected::Canceled : why;
        staged.ec = ec;
        staged.partial.Remove();
        return std::move(staged);
    };
    std::error_code ec;
    const std::optional<platform::FileStamp> stamp = platform::StampOf(file, ec);
    if (stamp) {
        staged.stamp = *stamp;
        staged.stamped = true;  // also of a file refused for its name: the report shows its size and time
    }
    if (!staged.target)
        return fail(IsPartialName(file.filename()) ? NotCollected::ReservedName : NotCollected::OutsideDestination, {});
    if (!stamp)
        return fail(NotCollected::ReadFailed, ec);
    // The stamp is the run's volume's only if the volume is still that one
    // now; the bytes read are then those of the file stamped (the stamp is
    // taken again after the reading).
    if (options_.same_volume && !options_.same_volume())
        return fail(NotCollected::CameraGone, {});
    const fs::perms mode = platform::Examine(file, ec).permissions;
    if (ec)
        return fail(NotCollected::ReadFailed, ec);
    staged.by_rename =
        move_files_ && platform::SameFileSystem(file.parent_path(), staged.target->parent_path()).value_or(false);

    Sha256 hash;
    std::uintmax_t bytes = 0;
    const auto take = [&](std::span<const std::byte> chunk) {
        if (cancel.stop_requested())
            return false;
        hash.Update(chunk);
        bytes += chunk.size();
        if (options_.bytes_read)
            options_.bytes_read(chunk.size());
        return true;
    };
    if (staged.by_rename) {
        if (!platform::ReadFromDevice(file, take, ec))
            return fail(NotCollected::ReadFailed, ec);
    } else {
        // The run reproduced the folder tree first; a folder it could not
        // make is tried again here, so that the file is refused for what
        // stops it (a name too long for the destination, a file in the way)
        // rather than for a missing folder.
        const fs::path folder = staged.target->parent_path();
        if (platform::Examine(folder, ec).type != fs::file_type::directory && !ec) {
            platform::MakeFolders(folder, ec);
            if (ec == std::errc::file_exists)
                ec = std::make_error_code(std::errc::not_a_directory);
            if (ec)
                return fail(NotCollected::WriteFailed, ec);
        }
        ec.clear();
        staged.partial = PartialFile(PartialPathFor(*staged.target));
        switch (platform::CopyFromDevice(file, staged.partial.path(), take, ec)) {
        case platform::CopyEnd::Copied:
            break;
        case platform::CopyEnd::WriteFailed:
            return fail(NotCollected::WriteFailed, ec);
        case platform::CopyEnd::ReadFailed:
        case platform::CopyEnd::Canceled:
            return fail(NotCollected::ReadFailed, ec);
        }
    }
    // The whole recording, as it was when its size was taken; not what a
    // dying device let through.
    if (bytes != staged.stamp.size || !Unchanged(staged))
        return fail(NotCollected::Changed, {});
    staged.digest = hash.Finish();
    if (!staged.by_rename) {
        // The copy keeps what the system's own copy of a file keeps: the
        // modification time (set once every byte is written) and the
        // read-only attribute, with its other permissions.
        if (!platform::SetModified(staged.partial.path(), staged.stamp.modified, ec))
            return fail(NotCollected::TimeNotKept, ec);
        const fs::perms kept = ReadOnly(mode) ? (mode | fs::perms::owner_read) & ~kWriteBits
                                              : mode | fs::perms::owner_read | fs::perms::owner_write;
        if (!platform::SetPermissions(staged.partial.path(), kept, ec))
            return fail(NotCollected::WriteFailed, ec);
    }
    return staged;
}

bool VerifiedCopier::CameraGone() const
{
    std::error_code ec;
    if (platform::Examine(source_root_, ec).type != fs::file_type::directory)
        return true;
    return options_.camera_gone && options_.camera_gone();
}

FileReport VerifiedCopier::Fail(const StagedFile& staged, NotCollected why, std::error_code ec) const
{
    FileReport report;
    report.relative = staged.relative;
    report.why = why;
    report.ec = ec;
    report.camera = staged.digest;
    report.on_disk = staged.on_disk;
    if (staged.stamped)
        report.stamp = staged.stamp;
    switch (why) {
    case NotCollected::ReadFailed:
    case NotCollected::Changed:
        // A camera that has gone takes every file after this one with it.
        if (CameraGone()) {
            report.why = NotCollected::CameraGone;
            report.ends_run = true;
        }
        break;
    case NotCollected::CameraGone:
    case NotCollected::ManifestFailed:
        report.ends_run = true;
        break;
    case NotCollected::WriteFailed:
    case NotCollected::TimeNotKept:
        report.ends_run = !IsNameError(ec);
        break;
    default:
        break;
    }
    return report;
}

FileReport VerifiedCopier::LeftOnCamera(FileReport listed, NotCollected why, std::error_code ec) const
{
    // The recording stays collected whatever happened to the camera's file;
    // a camera that has gone took that file with it, and every file after.
    if (CameraGone()) {
        why = NotCollected::CameraGone;
        ec.clear();
    }
    listed.why = why;
    listed.ec = ec;
    listed.ends_run = why != NotCollected::ChangedSinceRead;
    return listed;
}

bool VerifiedCopier::MayReplace(const fs::path& target) const
{
    // Earlier runs' manifests and reports are never replaced.
    return policy_ == SameNamePolicy::Overwrite &&
           !(target.parent_path() == destination_ &&
             (IsManifestName(target.filename()) || IsRunReportName(target.filename())));
}

bool VerifiedCopier::ChooseName(StagedFile& staged, std::error_code& ec) const
{
    staged.name.reset();
    staged.already = false;
    staged.replace = false;
    staged.replaces.reset();
    ec.clear();
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const fs::path candidate = n == 1 ? *staged.target : NumberedName(*staged.target, n);
        const platform::EntryStatus status = platform::Examine(candidate, ec);
        if (ec)
            return false;
        if (status.type == fs::file_type::not_found) {
            staged.name = candidate;
            return true;
        }
        if (status.type != fs::file_type::regular) {
            if (n > 1 || !MayReplace(candidate))
                continue;
            staged.replace = true;  // and what is there refuses it
            staged.name = candidate;
            return true;
        }
        const std::uintmax_t size = status.size;
        // Another recording may be replaced only when it is not read-only
        // and its digest can go into the log.
        const bool replaceable = n == 1 && MayReplace(candidate) && !ReadOnly(status.permissions);
        if (size != staged.stamp.size && !replaceable)
            continue;
        // Same size: the same recording only with the same bytes. A file that
        // cannot be read is not taken for it, nor replaced.
        Sha256Digest existing;
        std::error_code read_ec;
        if (!DigestOnDisk(candidate, existing, read_ec))
            continue;
        if (size == staged.stamp.size && existing == staged.digest) {
            staged.already = true;
            staged.name = candidate;
            return true;
        }
        if (replaceable) {
            staged.replace = true;
            staged.replaces = existing;
            staged.name = candidate;
            return true;
        }
    }
    return false;
}

void VerifiedCopier::Check(StagedFile& staged, const std::stop_token& cancel) const
{
    if (staged.why != NotCollected::None)
        return;
    auto fail = [&](NotCollected why, std::error_code ec) {
        staged.why = cancel.stop_requested() ? NotCollected::Canceled : why;
        staged.ec = ec;
        staged.partial.Remove();
    };
    std::error_code ec;
    if (!ChooseName(staged, ec))
        return fail(ec ? NotCollected::WriteFailed : NotCollected::NoFreeName, ec);
    if (staged.already) {
        staged.partial.Remove();  // the copy of a recording found already collected
        return;
    }
    if (staged.by_rename)
        return;
    if (!platform::SyncFile(staged.partial.path(), ec))
        return fail(NotCollected::WriteFailed, ec);
    if (!options_.read_back)
        return;
    if (options_.observer)
        options_.observer->Flushed(staged.partial.path());
    if (!DigestOnDisk(staged.partial.path(), staged.on_disk, ec, cancel))
        return fail(NotCollected::WriteFailed, ec);
    if (staged.on_disk != staged.digest)
        return fail(NotCollected::Mismatch, {});
    const platform::EntryStatus copy = platform::Examine(staged.partial.path(), ec);
    if (ec || !SameTime(copy.modified, staged.stamp.modified))
        return fail(NotCollected::TimeNotKept, ec);
}

bool VerifiedCopier::PutInPlace(StagedFile& staged, FileReport& report)
{
    const fs::path& from = staged.by_rename ? staged.source : staged.partial.path();
    std::error_code ec;
    if (staged.by_rename && !Unchanged(staged)) {
        report = Fail(staged, NotCollected::Changed, {});
        return false;
    }
    // The name was free (or held the recording to replace) when it was
    // chosen; a file put there since (a recording of the camera's own named
    // like a numbered name) sends this one on to the next.
    while (!Rename(from, *staged.name, staged.replace, ec)) {
        if (staged.replace || ec != std::errc::file_exists) {
            report = Fail(staged, NotCollected::WriteFailed, ec);
            return false;
        }
        if (!ChooseName(staged, ec)) {
            report = Fail(staged, ec ? NotCollected::WriteFailed : NotCollected::NoFreeName, ec);
            return false;
        }
        if (staged.already)
            return true;
    }
    if (!staged.by_rename)
        staged.partial.Release();
    return true;
}

FileReport VerifiedCopier::Finish(StagedFile staged)
{
    if (staged.why != NotCollected::None)
        return Fail(staged, staged.why, staged.ec);

    FileReport report;
    std::error_code ec;
    if (!staged.already && !PutInPlace(staged, report))
        return report;
    // The recording under its name, bytes and folder entry, must be on the
    // disk before its line is: the line is what makes it count (and a move
    // delete the camera's file). A file found there already is flushed too:
    // it may have been written since the system last wrote out its cache.
    if (!SyncUnderName(*staged.name, ec))
        return Fail(staged, NotCollected::WriteFailed, ec);
    staged.partial.Remove();  // a copy left when the recording turned out to be there already
    if (!manifest_.Add(*staged.name, staged.digest, ec))
        return Fail(staged, NotCollected::ManifestFailed, ec);
    // Listed: collected, whatever happens to the camera's file from here on.
    report.kind = staged.already ? FileReport::Kind::AlreadyCollected : FileReport::Kind::Collected;
    report.relative = staged.relative;
    report.saved_as = staged.name->lexically_relative(destination_);
    report.camera = report.on_disk = staged.digest;
    report.stamp = staged.stamp;
    if (!staged.already)
        report.replaced = staged.replaces;
    if (options_.observer)
        options_.observer->Listed(staged.source);
    // A rename took the camera's file itself; otherwise it is still there.
    if (move_files_ && (staged.already || !staged.by_rename)) {
        // The copy is on the disk, checked and listed: only now may the
        // camera's file go, and only if it is still the file that was read.
        if (!Unchanged(staged))
            return LeftOnCamera(std::move(report), NotCollected::ChangedSinceRead, {});
        if (!platform::RemoveFile(staged.source, ec))
            return LeftOnCamera(std::move(report), NotCollected::DeleteFailed, ec);
        platform::SyncFolder(staged.source.parent_path(), ec);  // the old name's removal; the file is safe either way
    }
    return report;
}
