#pragma once
// Where a camera's recordings go, and which IDs may say so: the save folder,
// then one folder named by the camera ID, then one by the user ID. The port
// lifecycle makes the folders when it checks a camera; the collection fills
// them. Both take the path from here.

#include <filesystem>
#include <optional>
#include <string>

#include <wx/string.h>

// The camera ID and user ID of a camera, as it holds them (narrow text).
struct CameraIds {
    std::string camera_id;
    std::string user_id;

    bool operator==(const CameraIds&) const = default;
};

// True when a camera ID or user ID can serve as one folder name below the
// save folder on every platform: printable ASCII only (camera IDs are
// letters and digits), not empty, not "." or "..", none of the characters
// that Windows reserves in names (/ \ : * ? " < > |), no trailing dot or
// space, and not a name of a Windows device (CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9, CONIN$, CONOUT$), in any case and with any
// extension: a save folder stays one that Windows can take.
bool IsPlainFolderName(const std::string& id);

// An ID as the window and the log show it: every byte that is not printable
// ASCII as '?'.
wxString DisplayId(const std::string& id);

// "camera ID\nuser ID\nfirmware" as port events carry it (the firmware in
// four upper-case hexadecimal digits).
wxString IdentityText(const CameraIds& ids, unsigned bcd);

// True when two cameras' IDs name one folder: the save folder may lie on a
// file system that compares names without regard to case (NTFS, FAT, a
// Windows share), and a save folder moved there must keep one folder per
// camera, so names are always compared so. Plain folder names are printable
// ASCII, for which this is NTFS's own comparison (a to z fold to A to Z).
bool SameCameraFolder(const CameraIds& a, const CameraIds& b);

// SaveFolder/<camera ID>/<user ID>; none when either ID is not a plain
// folder name (such a camera is held before anything is made for it).
std::optional<std::filesystem::path> CameraFolder(const wxString& save_folder, const CameraIds& ids);
