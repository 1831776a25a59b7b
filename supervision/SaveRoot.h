#pragma once
// The save folder named in the settings is the root of all evidence: no
// camera's check and no collection ever makes it, only the folders of the
// cameras below it. It counts as there while it is a folder that does not
// lie on the file system below the mount it lay in when the watch began: a
// mount point left empty by a disk unplugged, or a share gone, is not the
// save folder, whatever the path shows now. (The disk mounted there again,
// under whatever device, is.)
//
// The watch looks at the root from a thread of its own (the engine's), so
// that a share that hangs holds up no camera's check; the workers read the
// last answer, which never waits.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <wx/string.h>

class SaveRootWatch {
public:
    // Notes the file system below the mount the root lies in now (it is
    // there at start: start-up makes sure of that), and takes it for there.
    explicit SaveRootWatch(std::filesystem::path root);

    // Looks at the root now; may take long on a share that does not answer.
    // Returns what it found.
    bool LookNow();
    // As of the last look.
    bool There() const { return there_.load(); }
    // The root's free space as of the last look that found it there; none
    // before, or when it could not be told.
    std::optional<std::uint64_t> FreeBytes() const;

    const std::filesystem::path& Root() const { return root_; }
    // "保存先が見つかりません (PATH)".
    wxString MissingText() const;

private:
    const std::filesystem::path root_;
    // The file system of the first folder above the root that lies on
    // another one than the root: where the root's path leads once its mount
    // has gone. None for a root on the file system of the path's top.
    std::optional<std::uint64_t> below_;
    std::atomic<bool> there_{true};
    static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
    std::atomic<std::uint64_t> free_{kUnknown};
};

// Makes the camera's folder below the root (the camera ID level, then the
// user ID level), never the root itself; true when the folder is there
// afterwards. `made` tells whether a level was made.
bool MakeCameraFolder(const std::filesystem::path& root, const std::filesystem::path& camera_folder, bool& made);
