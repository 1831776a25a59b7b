#pragma once
// The files of one collection run, each through VerifiedCopier, with the
// run's manifest and the log lines about single files.
//
// The steps overlap: a helper thread reads, hashes and writes the next
// file while others flush and read back the files before it, and the
// calling thread names and lists them. Files are finished and reported in
// list order. A file the run
// cannot take (its name, an unreadable file, a copy that differs on the
// disk) is logged with the reason and the run goes on with the next; a
// fault of the run itself (the destination's disk, the camera gone) ends it.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <wx/string.h>

#include "collection/RunManifest.h"
#include "collection/VerifiedCopier.h"
#include "supervision/PortCauses.h"

// Why files of a run were not collected, as the log names it before
// "ファイル収集を中断しました".
enum class RunCause {
    CameraGone,           // the camera's volume went
    DestinationFull,      // the destination's disk is full
    DestinationReadOnly,  // the destination cannot be written at all
    DestinationFailing,   // the destination's disk failed (I/O error and the like)
    FolderMissing,        // a folder below the camera's folder could not be made
    Mismatch,             // a copy differed on the disk from what the camera gave
    CameraUnreadable,     // camera files, or their listing, could not be read
    CameraFileChanged,    // a camera file changed while it was taken
    NamesNotTaken,        // names the destination cannot take or that the collection keeps
    CameraFileKept,       // a move: a collected file could not be removed from the camera
};

// What a run of VerifiedCollection ended with.
struct CollectionSummary {
    long long handled = 0;  // collected, or found already collected: listed in the manifest
    // Why files were not collected, or (a move) were left on the camera.
    std::set<RunCause> causes;
    // The fault of the run itself that ended it before the end of the list.
    std::optional<FileReport> fault;
    // One per file finished, in list order: the first files of the list.
    std::vector<FileReport> reports;
};

class VerifiedCollection {
public:
    // `log_prefix` begins every log line ("[1:3] "); the manifest is named
    // after `start`, the run's start.
    VerifiedCollection(wxString log_prefix, std::filesystem::path source_root, std::filesystem::path destination,
                       bool move_files, SameNamePolicy policy, CopierOptions options = {},
                       const wxDateTime& start = wxDateTime::Now());

    // Takes `files` in order. After each file that is collected, or found
    // already collected (each file the manifest lists), calls `handled`.
    // After every file, handled or not, asks `stop_requested` whether the
    // run ends there. While it waits for a file, asks `give_up` every tenth
    // of a second whether the file in hand is to be left uncollected and the
    // run ended at once.
    CollectionSummary Run(const std::vector<std::filesystem::path>& files, const std::function<void()>& handled,
                          const std::function<bool()>& stop_requested,
                          const std::function<bool()>& give_up = [] { return false; });

    const RunManifest& Manifest() const { return manifest_; }

private:
    void Log(const FileReport& report);

    wxString prefix_;
    RunManifest manifest_;
    VerifiedCopier copier_;
};

// The reason text of a file that was not collected, for the log.
wxString NotCollectedText(NotCollected why, const std::error_code& ec);

// A file-system error as the log names it ("空き容量が足りません", ...).
wxString FileErrorText(const std::error_code& ec);

// Why a file report's file was not collected, or (a move) was left on the
// camera; empty for one collected and taken off, or that a stop request
// left.
std::optional<RunCause> CauseOf(const FileReport& report);

// Why a run that ended incomplete (without a stop request) did so, for the
// log lines before "ファイル収集を中断しました": the camera gone alone when it
// went (everything else follows from that), else every cause the run met,
// and at least one line.
std::vector<wxString> IncompleteRunCauses(const CollectionSummary& summary, bool listed_all, bool camera_gone);

// The one cause the port shows for such a run: the camera gone, else the
// first the operator has to mend, the destination's before the camera's.
PortCause PortCauseOfRun(const CollectionSummary& summary, bool listed_all, bool camera_gone);
