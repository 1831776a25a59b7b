#pragma once
// The report of one collection run, beside the run's manifest and named as
// it is: "YYYYMMDD-HHMMSS.html", a page to read or print on A4, and
// "YYYYMMDD-HHMMSS.csv", its table of recordings for spreadsheets (UTF-8
// with a byte order mark, RFC 4180 quoting, cells that a spreadsheet would
// take for a formula guarded by a leading apostrophe).
//
// It tells which camera, port, PC and program version the run was, when it
// began and ended, its method, its policy for names taken and its folder;
// then every recording the camera listed, with its size, recording time,
// SHA-256 and outcome (collected, the same recording found there already,
// collected beside another file under a new name, or left on the camera
// and why, in the log's words), the totals, how the run ended and why, and
// the manifest's name with the SHA-256 of the manifest file. Every
// recording the manifest lists is there with the manifest's digest.
//
// Each file is written whole under a temporary name, flushed, renamed and
// its folder flushed, once the run has ended. The manifest is the evidence
// and is complete before; a report that cannot be written changes nothing
// of the run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <wx/datetime.h>
#include <wx/string.h>

#include "collection/RunManifest.h"
#include "collection/VerifiedCollection.h"
#include "settings/CollectionChoices.h"
#include "supervision/PortAddress.h"
#include "supervision/SaveLayout.h"

// What the report tells of the run besides its recordings.
struct RunFacts {
    PortAddress address;
    CameraIds ids;
    std::uint16_t firmware = 0;
    wxString pc_name;
    wxString version;
    wxDateTime start, end;
    bool move_files = false;
    SameNamePolicy policy = SameNamePolicy::Skip;
    std::filesystem::path source_root;  // the camera's DCIM folder
    std::filesystem::path destination;  // the camera's folder below the save folder
};

// How the run ended, in the log's words (without the port prefix).
struct RunEnding {
    std::vector<wxString> causes;  // the lines before the end line
    wxString line;                 // "ファイル収集が完了しました (n/m)" or "ファイル収集を中断しました (n/m)"
    bool camera_gone = false;      // the recordings not reached went with the camera
};

// One line of the table, as UTF-8 text (names from the camera are made
// valid UTF-8 first: what is not becomes U+FFFD).
struct ReportRow {
    enum class Outcome { Collected, AlreadyThere, Renamed, LeftOnCamera };
    Outcome outcome = Outcome::LeftOnCamera;
    std::string file;  // below DCIM, '/' between levels
    std::optional<std::uintmax_t> size;
    std::string modified;  // "YYYY/MM/DD HH:MM:SS", local time; empty when not known
    std::string sha256;    // a listed recording's, as in the manifest
    std::string saved_as;  // a listed recording: below the camera's folder, as in the manifest
    std::string detail;    // the new name's reason, a replaced file, or why the camera keeps the file
    bool camera_keeps = false;  // a move: listed, but the camera's file stays on the camera
};

class RunReport {
public:
    // `files` as the run listed them, `summary` as its collection ended,
    // `manifest` the run's (created or not). Reads the manifest's file for
    // its digest.
    RunReport(RunFacts facts, const std::vector<std::filesystem::path>& files, const CollectionSummary& summary,
              const RunManifest& manifest, RunEnding ending);

    const std::vector<ReportRow>& Rows() const { return rows_; }
    std::string Html() const;
    std::string Csv() const;

    // Beside the manifest: its name with ".html" and ".csv".
    std::filesystem::path HtmlPath() const;
    std::filesystem::path CsvPath() const;

    // Writes both files. False, with the first failure in `ec`, when either
    // could not be written (an existing file of its name is never replaced).
    bool Write(std::error_code& ec) const;

private:
    RunFacts facts_;
    RunEnding ending_;
    std::vector<ReportRow> rows_;
    std::filesystem::path base_;   // the folder and the manifest's name without its extension
    std::string manifest_name_;    // empty when the run wrote no manifest
    std::string manifest_sha256_;  // empty when it could not be read
    wxString manifest_problem_;    // why not
};

// True for the name of a run report or its table ("YYYYMMDD-HHMMSS.html",
// ".csv", also with " (N)" before the extension).
bool IsRunReportName(const std::filesystem::path& file_name);
