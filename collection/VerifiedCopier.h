#pragma once
// One recording from the camera into the save folder, checked on the disk
// before it counts.
//
// A copy (and a move between file systems) reads the camera's file once,
// hashes its bytes (SHA-256) and writes them under the temporary name beside
// the target; it then flushes the copy to the disk, reads it back from the
// disk (platform::ReadFromDevice, not the cached pages) and hashes it again.
// Only when both digests match does the copy take its name; the file is
// flushed again under that name, then its folder (SyncUnderName), the
// recording's line goes into the run's manifest, and only then
// does a move delete the camera's file, and only when it is still the file
// that was read (same size, modification time and identity). A recording
// counts as collected from its manifest line on: a camera file that a move
// then cannot delete (it changed, its deletion failed, the camera went)
// stays on the camera, and the file's report says why. A mismatch
// removes the copy and leaves the camera's file alone. A copy carries the
// recording's modification time (checked with the bytes) and its read-only
// attribute.
//
// A move within one file system is a rename: no byte is written, so the
// renamed file is the camera's file itself. It is read once, from the disk,
// and hashed before the rename; its size and modification time, unchanged
// between before that reading and the rename, show that the file renamed is
// the file hashed. Its line goes into the manifest after the rename.
//
// An existing file under the target's name counts as this recording when it
// has the same size and the same SHA-256 (hashed only when the sizes match):
// the recording is then already collected (the file is flushed under its
// name, its line goes into the manifest, and a move removes the camera's
// file, whose bytes are safe there). Nothing else earns a file under a final
// name a line: one that a power loss left there without its line (whole,
// empty or cut short) is compared like any other. When skipping, any other file there stays, and the
// recording is collected under the first numbered name beside it that is
// free or holds this recording already ("REC0001 (2).MP4"). When
// overwriting, another recording there is replaced instead, and the report
// carries its SHA-256; a read-only file, one that cannot be read and a
// manifest of an earlier run are never replaced: the recording goes beside
// them as when skipping. A folder under the name is in the way when
// overwriting.
//
// The work for one file comes in three steps so that a run can overlap
// them, each on threads of its own working on other files: Stage (read,
// hash, write), Check (choose the name, flush, read back, compare) and
// Finish (name, manifest, delete), the last in list order.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <system_error>

#include "collection/RunManifest.h"
#include "collection/SafeFileOps.h"
#include "collection/Sha256.h"
#include "platform/DurableFiles.h"

// Why a recording was not collected.
enum class NotCollected {
    None,
    ReservedName,        // its name is one kept for temporary files
    OutsideDestination,  // its path would lead out of the destination folder
    NoFreeName,          // its name and every numbered name beside it are taken
    ReadFailed,          // the camera's file could not be read
    Changed,             // the camera's file changed while it was being taken
    CameraGone,          // the camera's volume went while the file was taken
    WriteFailed,         // the copy could not be written, flushed, read back or named
    Mismatch,            // the copy on the disk differs from what the camera gave
    TimeNotKept,         // the copy could not be given the recording's modification time
    ManifestFailed,      // it is in place but its line could not be added to the manifest
    Canceled,            // the run ended before this file was finished
    // Why a move left on the camera a file that is collected (in place and
    // listed): it changed since it was read, it could not be deleted, or the
    // camera went (CameraGone) before it was deleted.
    ChangedSinceRead,
    DeleteFailed,
};

// Test seam: told about each copy once it is flushed and before it is read
// back. A run checks several copies at once: Flushed may be called from
// several threads side by side.
class CopyObserver {
public:
    virtual ~CopyObserver() = default;
    virtual void Flushed(const std::filesystem::path& partial) = 0;
    // Told about each recording once its line is in the manifest, before a
    // move deletes the camera's file.
    virtual void Listed(const std::filesystem::path& /*source*/) {}
};

struct CopierOptions {
    // Read every copy back from the disk and compare. Off only to measure
    // what the check costs.
    bool read_back = true;
    CopyObserver* observer = nullptr;
    // Asked when a camera file could not be read or changed: whether the
    // camera's volume has gone (then the run ends). Without it, only a
    // source folder that has gone counts.
    std::function<bool()> camera_gone{};
    // Asked before a camera file is read: whether the volume is still the
    // one the run began with. A camera taken out and another (or the same)
    // docked on its letter is another volume, whose files are not this
    // run's (then the run ends as with a camera gone).
    std::function<bool()> same_volume{};
    // Told of every chunk read from the camera, on the thread that reads it
    // (the run's progress in bytes).
    std::function<void(std::uintmax_t)> bytes_read{};
};

// A file written under its temporary name: removed with this object unless
// it was given its final name.
class PartialFile {
public:
    PartialFile() = default;
    explicit PartialFile(std::filesystem::path path) : path_(std::move(path)) {}
    PartialFile(PartialFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PartialFile& operator=(PartialFile&& other) noexcept;
    ~PartialFile() { Remove(); }

    const std::filesystem::path& path() const { return path_; }
    // Removes the file, read-only or not.
    void Remove();
    // The file has its final name now: nothing to remove.
    void Release() { path_.clear(); }

private:
    std::filesystem::path path_;
};

// The first step's result for one listed file.
struct StagedFile {
    std::filesystem::path source;
    std::filesystem::path relative;  // below the source root
    std::optional<std::filesystem::path> target;
    bool by_rename = false;  // a move within one file system: nothing was written
    PartialFile partial;
    platform::FileStamp stamp;  // the camera's file as it was read
    bool stamped = false;       // `stamp` was taken
    Sha256Digest digest{};
    // From Check: where the recording goes, or where it is already.
    std::optional<std::filesystem::path> name;
    bool already = false;
    // The copy replaces what is at `name`: another recording (its digest in
    // `replaces`) or, when there is no file to replace, whatever stands
    // there, which then refuses it.
    bool replace = false;
    std::optional<Sha256Digest> replaces;
    Sha256Digest on_disk{};
    NotCollected why = NotCollected::None;  // a step failed
    std::error_code ec;
};

struct FileReport {
    enum class Kind { Collected, AlreadyCollected, NotCollected };
    Kind kind = Kind::NotCollected;
    std::filesystem::path relative;  // below the source root
    std::filesystem::path saved_as;  // below the destination folder, when the recording is there
    // Not collected: why not. Collected or already collected (the recording
    // is listed in the manifest): None, or why a move left the camera's file
    // on the camera (ChangedSinceRead, DeleteFailed, CameraGone).
    NotCollected why = NotCollected::None;
    std::error_code ec;
    Sha256Digest camera{}, on_disk{};  // both for a mismatch
    // The camera's file as it was read, once it was looked at.
    std::optional<platform::FileStamp> stamp;
    // Overwriting: the digest of the other recording that the copy replaced.
    std::optional<Sha256Digest> replaced;
    // The fault is one of the run (the destination's disk, the camera gone),
    // not of this file alone: the run should end here.
    bool ends_run = false;

    // The recording is in place and listed in the manifest.
    bool Listed() const { return kind != Kind::NotCollected; }
};

class VerifiedCopier {
public:
    VerifiedCopier(std::filesystem::path source_root, std::filesystem::path destination, bool move_files,
                   SameNamePolicy policy, RunManifest& manifest, CopierOptions options = {});

    // The first two steps end early, with NotCollected::Canceled, once
    // `cancel` is requested.
    StagedFile Stage(const std::filesystem::path& file, const std::stop_token& cancel = {}) const;
    void Check(StagedFile& staged, const std::stop_token& cancel = {}) const;
    // Last step, for the files in list order.
    FileReport Finish(StagedFile staged);

private:
    FileReport Fail(const StagedFile& staged, NotCollected why, std::error_code ec) const;
    // A listed recording whose camera file a move could not delete.
    FileReport LeftOnCamera(FileReport listed, NotCollected why, std::error_code ec) const;
    // Where the recording goes (`name`), or where it is already (`already`),
    // and the digest of the recording it replaces there (`replaces`): false
    // when no name is left.
    bool ChooseName(StagedFile& staged, std::error_code& ec) const;
    // Whether the policy lets the recording replace another file at `target`.
    bool MayReplace(const std::filesystem::path& target) const;
    bool CameraGone() const;
    bool PutInPlace(StagedFile& staged, FileReport& report);

    std::filesystem::path source_root_;
    std::filesystem::path destination_;
    bool move_files_;
    SameNamePolicy policy_;
    RunManifest& manifest_;
    CopierOptions options_;
};

// SHA-256 of a file as it lies on the disk (see platform::ReadFromDevice).
bool DigestOnDisk(const std::filesystem::path& file, Sha256Digest& digest, std::error_code& ec,
                  const std::stop_token& cancel = {});
