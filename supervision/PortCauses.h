#pragma once
// Why a port holds its camera, waits, or ended its run, in a few words for
// its button, and what the operator does about it. The port lifecycle's
// table says where a camera goes; this table, beside it, says why in terms
// an operator acts on. The reporter of a happening may name a finer cause
// (a run that met a read-only save folder); otherwise the happening's own
// cause applies.

#include <cstdint>
#include <optional>

#include <wx/string.h>

#include "supervision/PortLifecycle.h"
#include "supervision/PortState.h"

enum class PortCause : std::uint8_t {
    None,
    FirmwareOld,
    IdUnreadable,
    IdUnset,
    IdUnusable,
    IdDuplicate,          // detail: the other camera's port, "[1:4]"
    FolderNotMade,        // the camera's folder below the save folder
    WaitingForRoot,       // the save folder is not there: the camera waits for it
    WaitingForRoom,       // too little room for the run: the camera waits for it
    SaveRootGone,         // the save folder went during the run
    SaveFolderFull,       // the disk filled during the run
    SaveFolderReadOnly,
    SaveFolderFailing,    // write errors on the save folder's disk
    SubfolderNotMade,     // a folder of the camera's tree could not be made
    CopyMismatch,
    CameraUnreadable,
    CameraFileChanged,
    NamesNotTaken,
    CameraFileKept,       // a move left collected files on the camera
    CameraLeft,           // taken out during the run
    VolumeNotFound,
    VolumeRefused,
    RunNotStarted,
    CameraNotAnswering,   // did not take the order back to simple mode
    MscAtStart,           // docked in mass-storage mode before the start
    RunStopped,           // the run was stopped
    WoundDown,            // the application ended during the run
    RunIncomplete,        // files were not collected, for no cause named
};

inline constexpr int kPortCauseCount = static_cast<int>(PortCause::RunIncomplete) + 1;

// What the port shows for a cause. `cause` may hold one "%s", the detail.
struct CauseText {
    const wchar_t* cause = L"";   // a few words
    const wchar_t* action = L"";  // what the operator does; empty: nothing to do
    bool attention = false;       // the port needs someone
};

const CauseText& TextOfCause(PortCause cause);

// The cause a happening gives when its reporter names none: None for the
// happenings that hold, stop or end nothing.
PortCause CauseOfHappening(PortHappening what);

// The short cause with its detail filled in.
wxString ShortCause(PortCause cause, const wxString& detail = wxString());

// What a port state event carries besides the state: the cause of a hold or
// an end, the detail that fills its words, and the full line the log gives.
struct PortNote {
    PortCause cause = PortCause::None;
    wxString detail;
    wxString line;
};

// The note of a step taken for `what`: the cause the reporter named, else
// the happening's; `detail` is what the reporter gave (it fills the cause's
// words, and is the full line where the step logs none).
PortNote NoteOf(PortHappening what, const PortStep& step, const wxString& detail,
                PortCause named = PortCause::None);

// States in which a port holds its camera, waits for the operator or shows
// the end of a run that was not complete: their events carry a cause.
bool HoldsCamera(PortState state);
