#include "collection/RunManifest.h"

#include <cctype>
#include <cerrno>

#include "collection/SafeFileOps.h"
#include "platform/DurableFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtension = ".sha256";

bool Digits(std::string_view text)
{
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return !text.empty();
}

}  // namespace

RunManifest::RunManifest(fs::path folder, const wxDateTime& start)
    : folder_(std::move(folder)), stem_(start.Format("%Y%m%d-%H%M%S").utf8_string())
{
}

bool RunManifest::Create(std::error_code& ec)
{
    const fs::path first = folder_ / (stem_ + kExtension);
    fs::path candidate = first;
    // Nothing else writes into a camera's folder while its run lasts.
    for (int n = 2;; ++n) {
        const fs::file_type type = fs::symlink_status(candidate, ec).type();
        if (type == fs::file_type::not_found)
            break;
        if (ec)
            return false;
        candidate = NumberedName(first, n);
    }
    ec.clear();
    out_.open(candidate, std::ios::binary | std::ios::app);
    if (!out_) {
        ec = std::make_error_code(std::errc::io_error);
        return false;
    }
    path_ = candidate;
    return platform::SyncFolder(folder_, ec);
}

bool RunManifest::Add(const fs::path& file, const Sha256Digest& digest, std::error_code& ec)
{
    ec.clear();
    if (!Created() && !Create(ec))
        return false;
    errno = 0;
    out_ << ManifestLine(file.lexically_relative(folder_), digest);
    out_.flush();
    if (!out_) {
        // The stream keeps no error of its own; a full disk must show as one.
        ec = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        return false;
    }
    if (!platform::SyncFile(path_, ec))
        return false;
    ++lines_;
    return true;
}

bool IsManifestName(const fs::path& file_name)
{
    const std::u8string text = file_name.filename().u8string();
    const std::string name(text.begin(), text.end());
    const std::string_view ext(kExtension);
    if (name.size() < 15 + ext.size() || !name.ends_with(ext))
        return false;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
    if (!Digits(stem.substr(0, 8)) || stem[8] != '-' || !Digits(stem.substr(9, 6)))
        return false;
    const std::string_view rest = stem.substr(15);
    return rest.empty() || (rest.starts_with(" (") && rest.ends_with(")") && Digits(rest.substr(2, rest.size() - 3)));
}

std::string ManifestLine(const fs::path& relative, const Sha256Digest& digest)
{
    const std::u8string path = relative.generic_u8string();
    std::string name;
    bool escaped = false;
    for (const char8_t c : path) {
        switch (c) {
        case u8'\\': name += "\\\\"; escaped = true; break;
        case u8'\n': name += "\\n"; escaped = true; break;
        case u8'\r': name += "\\r"; escaped = true; break;
        default: name += static_cast<char>(c);
        }
    }
    std::string line = escaped ? "\\" : "";
    line += HexText(digest);
    line += "  ";
    line += name;
    line += '\n';
    return line;
}
