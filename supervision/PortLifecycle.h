#pragma once
// The road of a camera through its port states: every rule of it in one
// table.
//
// The workers (the USB thread, the volume scanner and each collection)
// report what happened at a port; NextPortStep() says what the port's state
// becomes and what the reporter has to carry out: the log line, the event to
// the window, the LED, the command, the removal of the record. Every pair of
// a record state and a happening has its answer; a pair that should not
// occur is answered too: it is logged and the state stays. The timers of the
// road (how long a camera may take to come back from a change of mode, how
// long a volume may be missing or refused) are rows as well, read against
// the time a record has spent in its state.
//
// Nothing here talks to a device, takes a lock or knows a thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <wx/string.h>

#include "camera/Timing.h"
#include "supervision/PortState.h"

enum class PortHappening {
    // What the USB thread sees at a port that has a record.
    CameraGone,      // the record's camera is no longer at its port
    CameraAway,      // off the bus on its way to the mode it was sent to
    ReturnOverdue,   // timer: not back in the mode it was sent to in time
    NotSentBack,     // timer: ordered back to simple mode, still there in mass-storage mode
    SimpleDevice,    // the record's own simple-mode device, seen in a poll
    BackInMsc,       // back in mass-storage mode as ordered
    BackInSimple,    // back in simple mode as ordered (and it is the same camera)
    OtherCamera,     // what came back at the port is another camera
    VolumeOverdue,   // timer: no usable volume of the camera in time
    DuplicateCleared,  // the record whose IDs this camera repeats has gone
    // A port without a record.
    MscAtStart,  // a mass-storage camera at the first poll
    MscArrived,  // a mass-storage camera docked later
    Detected,    // a simple-mode camera
    // The new-camera check, in the order it runs.
    IdUnreadable,
    FirmwareOld,
    IdUnset,
    IdUnusable,  // the IDs cannot name folders below the save folder
    IdDuplicate,
    IdAccepted,
    FolderNotMade,  // the camera's folder below the save folder cannot be made
    // The camera's destination: the save folder gone, or too little room on
    // it (the line says which); and the wait for it over.
    DestinationUnavailable,
    CheckResumes,       // the check goes on with the camera's folder
    CollectionResumes,  // the collection goes on
    // The switch to mass-storage mode, for a new or a waiting camera.
    SwitchDue,  // the camera is ready to be switched (its check is over, or its turn came)
    Switched,
    SwitchFailed,
    SwitchUnanswered,  // the order to switch got no answer: the camera may have taken it
    NoFreeLetter,
    // The volume scanner.
    VolumeFound,
    VolumeRefused,    // the camera's volume does not prove to be this camera's
    VolumeOfAnother,  // the volume at the port names another camera's IDs
    CollectionNotStarted,
    // The collection.
    CollectionBegins,
    NoDestination,  // the camera's folder is not there and cannot be made
    CollectionComplete,
    CollectionStopped,     // the camera left during the run
    CollectionIncomplete,  // a file could not be collected
    CollectionCameraLeft,  // the camera's volume went during the run
    CollectionWoundDown,   // the application ends during the run
    // The return to simple mode.
    SendBackOrdered,  // the order goes to the camera now: it is expected back in simple mode
    SendBackFailed,   // the camera is still there and did not take the order
};

inline constexpr int kHappeningCount = static_cast<int>(PortHappening::SendBackFailed) + 1;

// The happening's name, for the line about a pair that should not occur.
std::string_view HappeningName(PortHappening what);

// A change of mode ordered and not yet seen through: the camera is expected
// back at its port in the other mode.
enum class ModeChange : std::uint8_t { None, ToMsc, ToSimple };

// What an event to the window carries besides the state.
enum class PortEventText {
    None,      // no event
    Absent,    // an event without text
    Identity,  // "camera ID\nuser ID\nfirmware"
    Empty,     // an event with an empty text
    Count,     // the collection's "done/total"
};

enum class PortLed {
    None,
    Held,       // simple mode: the camera is held back because of a problem
    Back,       // simple mode: the camera is back from mass-storage mode
    Collected,  // mass-storage mode: the collection is complete
};

// What the table knows of a port besides its state.
struct PortFacts {
    PortState state = PortState::Empty;
    ModeChange awaiting = ModeChange::None;
    std::chrono::milliseconds in_state{0};  // time since the record entered its state
    bool intake_closed = false;             // the application ends: nothing new starts
    TimingTable limits{};                   // the time limits the rows and timers go by
};

struct PortStep {
    PortState state = PortState::Empty;  // the state afterwards
    PortEventText event = PortEventText::None;
    std::optional<PortState> shown;      // the state the event shows, when not `state`
    wxString log;                        // the line after the "[d:p] " prefix; empty: none
    bool remove = false;                 // the record goes (a running collection is stopped first)
    bool check_anew = false;             // the camera at the port is then checked from the start
    bool take_device = false;            // the record takes the device just seen
    PortLed led = PortLed::None;
    bool try_switch = false;             // look for a free drive letter, then switch
    bool start_collection = false;
    bool send_back = false;              // reboot the camera into simple mode
    bool forget_identity = false;        // the record's IDs are released: its camera has gone
    std::optional<ModeChange> awaits;    // the change of mode expected from now on; none keeps it
    int row = -1;                        // the table row that answered

    bool Changes(PortState from) const { return state != from || remove; }
    PortState EventState() const { return shown.value_or(state); }
};

// The step for `what` at a port. `detail` fills the lines that name
// something (the IDs of an unusable identity).
PortStep NextPortStep(const PortFacts& facts, PortHappening what, const wxString& detail = wxString());
inline PortStep NextPortStep(PortState state, PortHappening what, const wxString& detail = wxString())
{
    return NextPortStep(PortFacts{state}, what, detail);
}

// What the end of a collection run asks of the run itself, as the table
// has it: whether it sends its camera back to simple mode, and whether it
// first sets the LED that says the collection is complete.
struct RunEndOrders {
    bool send_back = false;
    bool led_collected = false;
};
RunEndOrders OrdersAtEnd(PortHappening end);

// Number of rows of the table (every PortStep names the one that answered).
int LifecycleRowCount();

// The timer that has run out for a record, if any: its happening. `present`
// tells whether the record's camera is on the bus at its port.
std::optional<PortHappening> DueTimer(const PortFacts& facts, bool present);

// States in which a camera volume found at the record's place must name the
// record's IDs in its identity file to be taken (a camera found in
// mass-storage mode at start is only marked, whatever its file says).
bool VolumeMustProveIdentity(PortState state);

// States whose camera is on its way to a drive letter or holds one for a
// while yet (ordered into mass-storage mode, there without its volume yet,
// or docked in mass-storage mode to be sent back).
bool OnTheWayToDriveLetter(PortState state);

// The free drive letter rule: with `letters_in_use` the logical drives in
// use (bit 0 = A:), `on_the_way` the records on their way to a letter and
// `waiting` the records waiting for one, may a camera in `asking` be
// switched? A, B and C never count; D to Z are 23 letters. A camera that
// waits itself does not count the others that wait.
bool DriveLetterFree(std::uint32_t letters_in_use, int on_the_way, int waiting, PortState asking);
