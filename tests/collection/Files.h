#pragma once
// Small file helpers for the collection tests' fixtures, and the manifests a
// run leaves in a destination folder as an outside checker sees them.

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
