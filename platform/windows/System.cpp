#include "platform/System.h"

#include <cwctype>

#include "platform/windows/Win32.h"
#include <commctrl.h>
#include <tlhelp32.h>

#include <wx/power.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "platform/Files.h"
#include "platform/windows/WideText.h"

namespace platform {

namespace fs = std::filesystem;

fs::path ExecutablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A truncated result returns the full buffer size, so only a smaller length is complete.
        // The buffer doubles from 260 to 520 and so on; a failure gives an empty path.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return fs::path(path);
        }
        // Cut short: the path is longer than the buffer.
        path.assign(path.size() * 2, L'\0');
    }
}

fs::path ExecutableFolder()
{
    return ExecutablePath().parent_path();
}

// An empty optional means the processes could not be listed, which callers must not take for a
// process not running.
std::optional<std::vector<std::string>> RunningProcessNames()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<std::string> names;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    bool more = Process32FirstW(snapshot, &entry);
    if (!more) {
        CloseHandle(snapshot);
        return std::nullopt;
    }
    for (; more; more = Process32NextW(snapshot, &entry))
        names.push_back(windows::Narrow(entry.szExeFile));
    CloseHandle(snapshot);
    return names;
}

// Links and junctions to folders carry the directory attribute and count here, whereas Examine
// reports them as symlink.
bool IsDirectory(const fs::path& path)
{
    if (path.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The outcome is judged by whether the folder is there at the end, so one that already existed
// also gives true; the error itself is dropped.
bool MakeDirectories(const fs::path& path)
{
    std::error_code ec;
    MakeFolders(path, ec);
    return IsDirectory(path);
}

std::optional<char> MissingDriveLetter(const fs::path& path)
{
    const std::wstring& text = path.native();
    if (text.size() < 2 || text[1] != L':')
        return std::nullopt;
    const wchar_t letter = static_cast<wchar_t>(std::towupper(text[0]));
    if (letter < L'A' || letter > L'Z')
        return std::nullopt;
    // Bit 0 stands for A, so D tests bit 3 (value 8). A set bit means the drive is present and
    // nothing is missing.
    if (GetLogicalDrives() & (DWORD{1} << (letter - L'A')))
        return std::nullopt;
    return static_cast<char>(letter);
}

bool OpenInFileManager(const fs::path& folder)
{
    // Quoted, so that a folder with blanks in its path arrives whole.
    return wxExecute(wxString::Format(wxS("explorer.exe \"%s\""), wxString(folder.c_str())), wxEXEC_ASYNC) > 0;
}

bool OpenDocument(const fs::path& file)
{
    // Explorer opens a document with the program the system has for it.
    return OpenInFileManager(file);
}

std::optional<std::string> ToNarrowEncoding(const wxString& text)
{
    const std::wstring wide = text.ToStdWstring();
    return windows::EncodeInCodePage(wide, CP_ACP);
}

wxString ApplicationIconResource()
{
    return wxS("#102");
}

// The toolkit's power resource: a system-required request of the thread that
// acquires it (the main window's), until it is released.
struct SleepInhibitor::Impl {
    bool held = false;
};

SleepInhibitor::SleepInhibitor() : impl_(std::make_unique<Impl>()) {}

SleepInhibitor::~SleepInhibitor()
{
    Release();
}

bool SleepInhibitor::Acquire(const wxString& reason)
{
    // Asking again while held takes no second request, so a single Release always matches. After a
    // failure held stays false and a later call tries anew.
    if (!impl_->held)
        impl_->held = wxPowerResource::Acquire(wxPOWER_RESOURCE_SYSTEM, reason);
    return impl_->held;
}

void SleepInhibitor::Release()
{
    if (impl_ && impl_->held) {
        wxPowerResource::Release(wxPOWER_RESOURCE_SYSTEM);
        impl_->held = false;
    }
}

bool SleepInhibitor::Held() const
{
    return impl_->held;
}

// The system refuses DestroyWindow on another process's window, so a
// WM_DESTROY without the toolkit's doing is either posted by another program
// or the doing of code in this process (a hook, a library). The subclass goes
// before the toolkit destroys the window itself, so every WM_DESTROY it sees
// is such a loss; during WM_DESTROY the window and its children still exist.
struct WindowLossWatch::Impl {
    std::function<void()> lost;
    HWND hwnd = nullptr;

    static constexpr UINT_PTR kSubclassId = 1;

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR data)
    {
        if (message == WM_DESTROY) {
            auto* impl = reinterpret_cast<Impl*>(data);
            RemoveWindowSubclass(hwnd, &Proc, kSubclassId);
            impl->hwnd = nullptr;
            impl->lost();
        }
        return DefSubclassProc(hwnd, message, wparam, lparam);
    }
};

WindowLossWatch::WindowLossWatch(wxWindow* window, std::function<void()> lost) : impl_(std::make_unique<Impl>())
{
    impl_->lost = std::move(lost);
    const auto hwnd = static_cast<HWND>(window->GetHandle());
    if (hwnd && SetWindowSubclass(hwnd, &Impl::Proc, Impl::kSubclassId, reinterpret_cast<DWORD_PTR>(impl_.get())))
        impl_->hwnd = hwnd;
}

WindowLossWatch::~WindowLossWatch()
{
    if (impl_->hwnd)
        RemoveWindowSubclass(impl_->hwnd, &Impl::Proc, Impl::kSubclassId);
}

}  // namespace platform
