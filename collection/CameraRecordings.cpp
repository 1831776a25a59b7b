#include "collection/CameraRecordings.h"

#include <iostream>
#include <system_error>

#include <wx/log.h>

#include "collection/PathText.h"
#include "platform/DurableFiles.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

// What the file system takes beyond the bytes of the recordings: each file
// rounded up to whole clusters (128 KB covers the cluster sizes that FAT,
// exFAT and NTFS give the disks a save folder lives on), and a reserve for
// the manifest, the run's report, the folders and the file system's own
// records.
constexpr std::uintmax_t kClusterSlack = std::uintmax_t{128} << 10;
constexpr std::uintmax_t kReserve = std::uintmax_t{1} << 20;

}  // namespace

std::uintmax_t BytesToWrite(const std::vector<fs::path>& files, const fs::path& source_root,
                            const fs::path& destination)
{
    std::uintmax_t needed = 0;
    for (const fs::path& file : files) {
        std::error_code ec;
        const platform::EntryStatus source = platform::Examine(file, ec);
        if (ec || source.type != fs::file_type::regular)
            continue;
        const fs::path relative = file.lexically_normal().lexically_relative(source_root.parent_path());
        const platform::EntryStatus there = platform::Examine(destination / relative, ec);
        if (!ec && there.type == fs::file_type::regular && there.size == source.size)
            continue;
        needed += (source.size + kClusterSlack - 1) / kClusterSlack * kClusterSlack;
    }
    return needed == 0 ? 0 : needed + kReserve;
}

std::uint64_t SizeOfAll(const std::vector<fs::path>& files)
{
    std::uint64_t total = 0;
    for (const fs::path& file : files) {
        std::error_code ec;
        const platform::EntryStatus status = platform::Examine(file, ec);
        if (!ec && status.type == fs::file_type::regular)
            total += status.size;
    }
    return total;
}

bool copyDirectoryStructureAndAttributes(const fs::path& source, const fs::path& destination)
{
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) {
        wxLogMessage(L"ファイルを検索できませんでした");
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        if (it->symlink_status(status_ec).type() != fs::file_type::directory)
            continue;
        const fs::path folder = destination / it->path().filename();
        std::error_code create_ec;
        const bool created = platform::MakeFolder(folder, create_ec);
        std::error_code check_ec;
        if (create_ec || platform::Examine(folder, check_ec).type != fs::file_type::directory) {
            wxLogMessage(L"保存先のフォルダの作成に失敗しました");
            return false;
        }
        const fs::file_status source_status = fs::status(it->path(), status_ec);
        if (status_ec)
            return false;
        std::error_code permissions_ec;
        if (!platform::SetPermissions(folder, source_status.permissions() | fs::perms::owner_all, permissions_ec))
            return false;
        if (created) {
            // The new folder's name must last as long as the files put in it.
            std::error_code sync_ec;
            platform::SyncFolder(destination, sync_ec);
        }
        if (!copyDirectoryStructureAndAttributes(it->path(), folder))
            return false;
    }
    if (ec) {
        std::cerr << "FindNextFile failed (" << ec.value() << ")" << std::endl;
        return false;
    }
    return true;
}

bool ListRecordings(const fs::path& root, std::vector<fs::path>& files)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code status_ec;
        const fs::file_type type = it->symlink_status(status_ec).type();
        if (status_ec) {
            ec = status_ec;
            break;
        }
        if (type == fs::file_type::regular)
            files.push_back(it->path());
    }
    if (ec) {
        // The run's own log line names the cause.
        std::cerr << "filesystem error: " << ec.message() << std::endl;
        return false;
    }
    return true;
}
