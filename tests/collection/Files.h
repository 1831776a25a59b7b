#pragma once
// Small file helpers for the collection tests' fixtures, and the manifests
// and reports a run leaves in a destination folder as an outside checker
// sees them.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "collection/RunManifest.h"
#include "collection/RunReport.h"
#include "collection/Sha256.h"

namespace testfiles {

inline void Write(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline std::string Read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Regular files below a folder, relative to it, sorted.
inline std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path().lexically_relative(folder));
    std::sort(files.begin(), files.end());
    return files;
}

// The manifests in a folder (not below it).
inline std::vector<std::filesystem::path> Manifests(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && IsManifestName(entry.path().filename()))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// Path -> digest of every line of the folder's manifests (plain names only).
inline std::map<std::filesystem::path, std::string> ManifestEntries(const std::filesystem::path& folder)
{
    std::map<std::filesystem::path, std::string> entries;
    for (const auto& manifest : Manifests(folder)) {
        std::ifstream in(manifest, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            entries[line.substr(66)] = line.substr(0, 64);
    }
    return entries;
}

// The run reports and their tables in a folder (not below it).
inline std::vector<std::filesystem::path> RunReports(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && IsRunReportName(entry.path().filename()))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// The records of a CSV text (RFC 4180: quoted fields may hold commas,
// doubled quotes and line breaks; records end in CR LF), after its byte
// order mark, which must be there.
inline std::vector<std::vector<std::string>> CsvRecords(const std::string& text)
{
    const std::string bom = "\xEF\xBB\xBF";
    if (text.compare(0, bom.size(), bom) != 0)
        return {{"no byte order mark"}};
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = bom.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            ++i;
        } else {
            field += c;
        }
    }
    if (!field.empty() || !record.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
        records.push_back({"the last record does not end in CR LF"});
    }
    return records;
}

// Saved name -> digest of every recording a run's table lists as collected
// (the table's own columns "SHA-256" and "保存先の名前").
inline std::map<std::filesystem::path, std::string> ReportTableEntries(const std::filesystem::path& csv)
{
    std::map<std::filesystem::path, std::string> entries;
    const auto records = CsvRecords(Read(csv));
    for (std::size_t i = 1; i < records.size(); ++i)
        if (records[i].size() == 8 && !records[i][4].empty())
            entries[records[i][6]] = records[i][4];
    return entries;
}

#ifdef _WIN32
// True when there is a manifest and every line of the folder's manifests
// names a file below the folder whose SHA-256 is the line's (there is no
// sha256sum on Windows; file names there need none of its escapes).
inline bool ManifestsCheck(const std::filesystem::path& folder)
{
    const auto manifests = Manifests(folder);
    for (const auto& manifest : manifests) {
        std::ifstream in(manifest, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (line.size() < 67 || line.compare(64, 2, "  ") != 0)
                return false;
            const std::string name = line.substr(66);
            const std::string content = Read(folder / std::filesystem::path(std::u8string(name.begin(), name.end())));
            Sha256 hash;
            hash.Update(std::as_bytes(std::span(content)));
            if (HexText(hash.Finish()) != line.substr(0, 64))
                return false;
        }
    }
    return !manifests.empty();
}
#else
// True when there is a manifest and `sha256sum -c` accepts every manifest of
// the folder, run from there.
inline bool ManifestsCheck(const std::filesystem::path& folder)
{
    std::string names;
    for (const auto& manifest : Manifests(folder))
        names += " '" + manifest.filename().string() + "'";
    return !names.empty() &&
           std::system(("cd '" + folder.string() + "' && sha256sum -c --strict --quiet" + names + " >/dev/null").c_str()) == 0;
}
#endif

}  // namespace testfiles
