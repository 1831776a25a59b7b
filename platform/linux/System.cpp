#include "platform/System.h"

#include <dirent.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <fstream>
#include <system_error>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <wx/strconv.h>
#include <wx/utils.h>

namespace platform {

namespace fs = std::filesystem;

fs::path ExecutablePath()
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

// When the link cannot be read, the empty path stays empty here.
fs::path ExecutableFolder()
{
    return ExecutablePath().parent_path();
}

namespace {

bool IsPid(const char* name)
{
    if (*name == '\0')
        return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

// The executable's file name of one process; falls back to the kernel's
// command name when the executable link cannot be read (other users).
std::optional<std::string> ProcessName(const std::string& pid)
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + pid + "/exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        const std::string deleted = " (deleted)";
        // The kernel adds this suffix once the running file has been removed or replaced, so "app
        // (deleted)" is cut back to "app". The size test keeps the result from becoming empty.
        if (name.size() > deleted.size() && name.ends_with(deleted))
            name.resize(name.size() - deleted.size());
        return name;
    }
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty())
        return name;
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> RunningProcessNames()
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir.get())) {
        if (!IsPid(entry->d_name))
            continue;
        // A process can end between readdir and this lookup; its link and comm file are then gone
        // and it is left out.
        if (auto name = ProcessName(entry->d_name))
            names.push_back(*name);
    }
    // Finding no names counts as a failure, so a returned list has at least one entry.
    if (names.empty())
        return std::nullopt;
    return names;
}

bool IsDirectory(const fs::path& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool MakeDirectories(const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    // The outcome decides, not ec: a folder that was already there counts as success.
    return IsDirectory(path);
}

std::optional<char> MissingDriveLetter(const fs::path&)
{
    return std::nullopt;  // no drive letters here
}

namespace {

// The program of that name on the search path, if there is one.
std::optional<fs::path> OnSearchPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty())
            continue;
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

bool OpenWithDesktop(const fs::path& target)
{
    // xdg-open hands the folder to the desktop's file manager (a file to
    // its program). The path goes as one argument (no shell), and
    // wxEXEC_ASYNC returns at once; a missing xdg-open is found out first,
    // as the start of a missing program is not reported.
    const std::optional<fs::path> opener = OnSearchPath("xdg-open");
    if (!opener)
        return false;
    std::string program = opener->string();
    std::string path = target.string();
    const char* argv[] = {program.c_str(), path.c_str(), nullptr};
    return wxExecute(const_cast<char**>(argv), wxEXEC_ASYNC) > 0;
}

}  // namespace

bool OpenInFileManager(const fs::path& folder)
{
    return OpenWithDesktop(folder);
}

bool OpenDocument(const fs::path& file)
{
    return OpenWithDesktop(file);
}

std::optional<std::string> ToNarrowEncoding(const wxString& text)
{
    wxCSConv conv(wxString(nl_langinfo(CODESET)));
    if (!conv.IsOk())
        return std::nullopt;
    wxCharBuffer buf = text.mb_str(conv);
    // An empty buffer means failure only when the text had characters; empty text gives an empty
    // string.
    if (!buf.data() || (buf.length() == 0 && !text.empty()))
        return std::nullopt;
    return std::string(buf.data(), buf.length());
}

wxString ApplicationIconResource()
{
    // The desktop entry names the icon on Linux; the window carries none.
    return wxString();
}

// The login manager's "sleep" inhibitor: a file descriptor that holds the
// lock until it is closed.
struct SleepInhibitor::Impl {
    int fd = -1;
};

SleepInhibitor::SleepInhibitor() : impl_(std::make_unique<Impl>()) {}

SleepInhibitor::~SleepInhibitor()
{
    Release();
}

bool SleepInhibitor::Acquire(const wxString& reason)
{
    // While a lock is held, another call keeps it along with its first reason.
    if (impl_->fd >= 0)
        return true;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep", "Tesrin 8-Port Docking Station",
                      reason.utf8_str().data(), "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &fds,
        nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds) {
        // The reply carries only an index into the descriptor list. g_unix_fd_list_get returns a
        // duplicate that belongs to the caller, so it outlives the list and Release has to close
        // it.
        impl_->fd = g_unix_fd_list_get(fds, index, nullptr);
        g_object_unref(fds);
    }
    return impl_->fd >= 0;
}

void SleepInhibitor::Release()
{
    if (impl_ && impl_->fd >= 0) {
        close(impl_->fd);
        // Resetting to -1 lets the destructor run after an explicit Release without closing the
        // number twice.
        impl_->fd = -1;
    }
}

bool SleepInhibitor::Held() const
{
    return impl_->fd >= 0;
}

}  // namespace platform
