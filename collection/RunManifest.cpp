/*
 * Keeps the digest list of one run as lines appended to one file. The constructor only fixes the
 * wanted name; the first Add goes through Create, which finds a free name and writes the file with
 * that line, and later calls append to it. path_ is empty until then, which is what Created goes
 * by. IsRunFileName recognises such names again, for the list and for the report files named after
 * it.
 */
#include "collection/RunManifest.h"

#include <cctype>

#include "collection/SafeFileOps.h"
#include "platform/DurableFiles.h"
#include "platform/Files.h"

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
    : folder_(std::move(folder)), start_(start), stem_(start.Format("%Y%m%d-%H%M%S").utf8_string())
{
}

fs::path RunManifest::BaseName() const
{
    return Created() ? path_.stem() : fs::path(stem_);
}

bool RunManifest::Create(const std::string& line, std::error_code& ec)
{
    const fs::path first = folder_ / (stem_ + kExtension);
    // Nothing else writes into a camera's folder while its run lasts.
    for (int n = 1;; ++n) {
        const fs::path candidate = n == 1 ? first : NumberedName(first, n);
        const fs::file_type type = platform::Examine(candidate, ec).type;
        if (ec)
            return false;
        // A name taken by anything, a folder too, leads to the next number.
        if (type != fs::file_type::not_found)
            continue;
        if (platform::AppendWhole(candidate, line, true, ec)) {
            path_ = candidate;
            ++lines_;
            // The list's name must last as long as its lines.
            return platform::SyncFolder(folder_, ec);
        }
        // file_exists means the name was taken between the look and the creation, so the next
        // number is tried; another error ends the search.
        if (ec != std::errc::file_exists)
            return false;
    }
}

bool RunManifest::Add(const fs::path& file, const Sha256Digest& digest, std::error_code& ec)
{
    ec.clear();
    const std::string line = ManifestLine(file.lexically_relative(folder_), digest);
    if (!Created())
        return Create(line, ec);
    if (!platform::AppendWhole(path_, line, false, ec))
        return false;
    ++lines_;
    return true;
}

bool IsManifestName(const fs::path& file_name)
{
    return IsRunFileName(file_name, kExtension);
}

bool IsRunFileName(const fs::path& file_name, std::string_view ext)
{
    const std::u8string text = file_name.filename().u8string();
    const std::string name(text.begin(), text.end());
    // Fifteen is the length of YYYYMMDD-HHMMSS. The check also keeps stem[8] and the substr calls
    // below within the text.
    if (name.size() < 15 + ext.size() || !name.ends_with(ext))
        return false;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
    if (!Digits(stem.substr(0, 8)) || stem[8] != '-' || !Digits(stem.substr(9, 6)))
        return false;
    const std::string_view rest = stem.substr(15);
    // For " (2)", four characters long, the number is the 4 - 3 = 1 character at position 2; " ()"
    // leaves none and fails in Digits.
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
    // A leading backslash marks the whole line as escaped: for a\b it holds \, the digest, two
    // spaces and a\\b.
    std::string line = escaped ? "\\" : "";
    line += HexText(digest);
    line += "  ";
    line += name;
    line += '\n';
    return line;
}
