#pragma once
// The judgements of the road that the port lifecycle's table takes as
// happenings, as pure functions beside it: what a camera's identity means
// for its check, and how a collection run ended.

#include <cstdint>
#include <optional>
#include <vector>

#include <wx/string.h>

#include "supervision/PortAddress.h"
#include "supervision/PortLifecycle.h"
#include "supervision/SaveLayout.h"

// The oldest firmware that is collected.
inline constexpr std::uint16_t kFirmwareNeeded = 0x0101;

// A camera's identity as the check reads it.
struct IdentityRead {
    bool read = false;  // the identity record could be read
    CameraIds ids;
    std::uint16_t firmware = 0;
};

// Another docked camera's accepted IDs.
struct DockedIds {
    PortAddress address;
    CameraIds ids;
};

struct IdentityVerdict {
    PortHappening what = PortHappening::IdAccepted;
    wxString detail;                     // what an unusable identity's line names
    std::optional<PortAddress> repeats;  // a duplicate: the port of the camera it repeats
};

// In this order: unreadable, firmware too old, camera ID not set, IDs that
// cannot name folders below the save folder, IDs whose folder another docked
// camera's are (whatever that camera is doing), else accepted.
IdentityVerdict JudgeIdentity(const IdentityRead& camera, const std::vector<DockedIds>& others);

// How a run that is over ended.
struct RunOutcome {
    bool everything = false;     // every recording listed and collected
    bool camera_gone = false;    // the camera's volume went
    bool stop_requested = false;  // the camera's record went (it was taken out)
    bool winding_down = false;   // the application ends
};
PortHappening RunEndOf(const RunOutcome& run);
