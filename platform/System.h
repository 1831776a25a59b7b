#pragma once
// Operating-system services of the application shell: the running executable,
// the process list, folders, the desktop's file manager, the narrow text
// encoding, the request that keeps the machine awake and the watch on the
// main window's native window.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

class wxWindow;

namespace platform {

// Full path of the running executable.
std::filesystem::path ExecutablePath();

// Folder that holds the running executable.
std::filesystem::path ExecutableFolder();

// Executable file names (no folder) of the running processes, this one
// included. Empty optional when the process list cannot be read.
std::optional<std::vector<std::string>> RunningProcessNames();

// True when the path names an existing directory.
bool IsDirectory(const std::filesystem::path& path);

// Creates the folder and its parents; true when it exists afterwards.
bool MakeDirectories(const std::filesystem::path& path);

// The drive letter a path begins with, when this process sees no drive of
// that letter (on Windows a network drive that the operator mapped is not
// visible to a program running as administrator); empty otherwise, and
// always on systems without drive letters.
std::optional<char> MissingDriveLetter(const std::filesystem::path& path);

// Shows the folder in the desktop's file manager, or a document in the
// program the desktop opens it with, without waiting for it. False when the
// system has no such program or it could not be started.
bool OpenInFileManager(const std::filesystem::path& folder);
bool OpenDocument(const std::filesystem::path& file);

// Encodes a line in the system's narrow encoding. Empty optional when a
// character cannot be represented there.
std::optional<std::string> ToNarrowEncoding(const wxString& text);

// The name of the main window's icon among the executable's resources; empty
// where the platform keeps no icon in the executable.
wxString ApplicationIconResource();

// Keeps the system from suspending on its own while the object exists; the
// display may still turn off. Acquire() reports whether the request was taken.
class SleepInhibitor {
public:
    SleepInhibitor();
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool Acquire(const wxString& reason);
    void Release();
    bool Held() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Watches a top-level window for the loss of its native window without a
// close: another program destroying it on the X display, a WM_DESTROY posted
// to it or sent by code that is not the toolkit's. `lost` is called on the
// main thread while the native window and its controls are still whole,
// before any of them goes, and the window is then to be destroyed in the
// usual way. Where the platform allows it (GTK) the native controls are kept
// until then; after a real DestroyWindow on Windows they go when that call
// returns, and calls on them fail harmlessly. The watch ends with the object,
// which goes before the window does.
class WindowLossWatch {
public:
    WindowLossWatch(wxWindow* window, std::function<void()> lost);
    ~WindowLossWatch();
    WindowLossWatch(const WindowLossWatch&) = delete;
    WindowLossWatch& operator=(const WindowLossWatch&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
