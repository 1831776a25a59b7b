#pragma once
// The road of a camera through its port states, in one place.
//
// The workers (the USB thread, the volume scanner and each collection) report
// what happened at a port; NextPortStep() says what the port's state becomes
// and what the reporter has to carry out: the log line, the event to the
// window, the LED, the command. Nothing here talks to a device, takes a lock
// or knows a thread.

#include <wx/string.h>

#include "supervision/PortState.h"

enum class PortHappening {
    // What the USB thread sees at a port that has a record.
    CameraGone,      // the record's device is no longer on the bus
    SwitchTimedOut,  // the camera did not come back in mass-storage mode in time
    OtherCamera,     // a camera that is not the record's now sits at the port
    SimpleDevice,    // a simple-mode device; the record's last device was one too
    SimpleAfterMsc,  // a simple-mode device where the mass-storage device was
    MscDevice,       // the mass-storage device where a simple-mode device was
    MscAtStart,      // the mass-storage device at a port without a record
    // The new-camera check, in the order it runs.
    Detected,
    IdUnreadable,
    FirmwareOld,
    IdUnset,
    IdUnusable,  // the IDs cannot name folders below the save folder
    IdDuplicate,
    IdAccepted,
    FolderNotMade,  // the camera's folder below the save folder cannot be made
    // The switch to mass-storage mode, for a new or a waiting camera.
    Switched,
    SwitchFailed,
    NoFreeLetter,
    // The volume scanner.
    VolumeFound,
    VolumeRefused,   // the camera's volume does not prove to be this camera's
    VolumeNotFound,  // no usable volume of the camera within the limit
    CollectionNotStarted,
    // The collection.
    CollectionBegins,
    CollectionComplete,
    CollectionStopped,     // the camera left during the run
    CollectionIncomplete,  // a file could not be collected
    CollectionWoundDown,   // the application ends during the run
};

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

struct PortStep {
    int state = ST_EMPTY;               // the state afterwards
    PortEventText event = PortEventText::None;
    int event_state = -1;               // the state the event shows, when not `state`
    wxString log;                       // the line after the "[d:p] " prefix; empty: none
    bool remove = false;                // the record goes (a running collection is stopped first)
    bool check_anew = false;            // then the device at the port is checked as a new camera
    bool take_device = false;           // the record takes the device just seen
    bool first_contact_rest = false;    // rest before talking to the first camera of a poll
    PortLed led = PortLed::None;
    bool try_switch = false;            // look for a free drive letter, then switch
    bool start_collection = false;
    bool send_back = false;             // reboot the camera into simple mode

    bool Changes(int from) const { return state != from || remove; }
    int EventState() const { return event_state >= 0 ? event_state : state; }
};

// The step for `what` at a port in `state`. `detail` fills the lines that
// name something (the IDs of an unusable identity). A happening that means
// nothing in that state leaves it as it is and asks for nothing.
PortStep NextPortStep(int state, PortHappening what, const wxString& detail = wxString());
