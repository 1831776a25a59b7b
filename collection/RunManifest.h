#pragma once
// The list of SHA-256 digests that one collection run of one camera leaves
// beside the recordings: "YYYYMMDD-HHMMSS.sha256" (the run's start, local
// time) in the camera's destination folder, one line per recording in the
// form that `sha256sum -c` checks from that folder: the digest, two spaces,
// the path relative to the folder with '/' between its levels. The file is
// created with its first line, and every line is flushed to the disk as it
// is added, so a run that is cut off leaves a valid list of what it had
// verified until then. A line is there whole or not at all: one that cannot
// be written whole (a full disk) is cut away again.

#include <filesystem>
#include <string>
#include <system_error>

#include <wx/datetime.h>

#include "collection/Sha256.h"

class RunManifest {
public:
    RunManifest(std::filesystem::path folder, const wxDateTime& start);

    // Adds the line of `file` (a path below the folder) and flushes the list
    // to the disk. False when it could not be written and flushed: then the
    // list is as it was before the call.
    bool Add(const std::filesystem::path& file, const Sha256Digest& digest, std::error_code& ec);

    bool Created() const { return !path_.empty(); }
    // The list's file once it was created.
    const std::filesystem::path& Path() const { return path_; }
    long long Lines() const { return lines_; }
    // The run's start, as the list is named after it.
    const wxDateTime& Start() const { return start_; }
    // The list's name without its extension: "YYYYMMDD-HHMMSS", with " (N)"
    // when the list was created under a numbered name.
    std::filesystem::path BaseName() const;

private:
    // Creates the list with its first line.
    bool Create(const std::string& line, std::error_code& ec);

    std::filesystem::path folder_;
    wxDateTime start_;
    std::string stem_;
    std::filesystem::path path_;
    long long lines_ = 0;
};

// True for the name of such a list: "YYYYMMDD-HHMMSS.sha256", or with " (N)"
// before the extension when another list of that second exists.
bool IsManifestName(const std::filesystem::path& file_name);

// True for a name of that form with the given extension (".sha256", ...).
bool IsRunFileName(const std::filesystem::path& file_name, std::string_view extension);

// One line for `relative` as sha256sum writes it, ending in a line feed (a
// name holding a backslash or a line break is escaped the way sha256sum
// escapes it).
std::string ManifestLine(const std::filesystem::path& relative, const Sha256Digest& digest);
