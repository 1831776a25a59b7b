/*
 * Carries out the file operations with std::filesystem and, where errno itself decides the
 * outcome, with mkdir and rename directly. The functions share no state and need no order of
 * calls. Results travel through ec, and a missing entry or a folder that is there already is told
 * from a failure by an empty ec.
 */
#include "platform/Files.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

namespace fs = std::filesystem;

EntryStatus Examine(const fs::path& path, std::error_code& ec)
{
    EntryStatus entry;
    const fs::file_status status = fs::symlink_status(path, ec);
    entry.type = status.type();
    if (entry.type == fs::file_type::not_found) {
        // The lookup may report the missing entry in ec as well; the type says it already, and
        // callers take a set ec for a failure.
        ec.clear();
        return entry;
    }
    if (ec)
        return entry;
    entry.permissions = status.permissions();
    if (entry.type == fs::file_type::regular) {
        entry.size = fs::file_size(path, ec);
        if (!ec)
            entry.modified = fs::last_write_time(path, ec);
    } else if (entry.type == fs::file_type::directory) {
        entry.modified = fs::last_write_time(path, ec);
    }
    return entry;
}

std::vector<FolderEntry> ListFolder(const fs::path& folder, std::error_code& ec)
{
    std::vector<FolderEntry> entries;
    fs::directory_iterator it(folder, ec);
    // A failed increment sets ec and ends the loop, so the names read before it are returned along
    // with the error.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        const fs::file_type type = it->symlink_status(type_ec).type();
        entries.push_back({it->path().filename(), type_ec ? fs::file_type::unknown : type});
    }
    return entries;
}

bool MakeFolder(const fs::path& folder, std::error_code& ec)
{
    if (::mkdir(folder.c_str(), 0777) == 0) {
        ec.clear();
        return true;
    }
    const int error = errno;
    if (error == EEXIST) {
        // mkdir gives EEXIST for an entry of any kind, so its type decides; a link to a folder is
        // not followed and ends as file_exists.
        std::error_code type_ec;
        if (fs::symlink_status(folder, type_ec).type() == fs::file_type::directory) {
            ec.clear();
            return false;
        }
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    ec.assign(error, std::generic_category());
    return false;
}

bool MakeFolders(const fs::path& folder, std::error_code& ec)
{
    // False with ec empty means that the folder was there already.
    return fs::create_directories(folder, ec);
}

bool SetModified(const fs::path& path, fs::file_time_type time, std::error_code& ec)
{
    fs::last_write_time(path, time, ec);
    return !ec;
}

bool SetPermissions(const fs::path& path, fs::perms permissions, std::error_code& ec)
{
    fs::permissions(path, permissions, fs::perm_options::replace, ec);
    return !ec;
}

bool RenameReplacing(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    ec.clear();
    return true;
}

fs::path SystemPath(const fs::path& path)
{
    return path;
}

void ObserveSystemPaths(std::function<void(const fs::path&)>)
{
    // Linux takes every path as it is.
}

}  // namespace platform
