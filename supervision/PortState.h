#pragma once
// States of a camera port, shared by the USB thread, the volume scanner, the
// collection threads and the window. The numbers are what port state events
// carry.

#include <cstdint>
#include <optional>

enum class PortState : std::int32_t {
    Empty = 0,             // camera left; only in an event, the record is gone
    FirmwareOld = 1,       // firmware too old
    Detected = 2,          // simple-mode camera found, checks under way
    IdUnreadable = 3,      // identity record could not be read
    IdUnset = 4,           // camera ID not set (or not usable)
    IdDuplicate = 5,       // another port holds the same IDs
    Checking = 6,          // identity accepted; only in an event
    IdChanged = 7,         // window only: IDs written from the dialog
    WaitDrive = 8,         // waiting for a free drive letter
    ToMsc = 9,             // switch to mass-storage mode ordered
    ToMscGone = 10,        // simple-mode device left while in 9
    Done = 11,             // back in simple mode after a complete collection
    BackAfterStop = 12,    // back in simple mode after a stopped collection
    BackOther = 13,        // back in simple mode from any other state
    Msc = 14,              // mass-storage device seen after 9 or 10
    MscUnexpected = 15,    // mass-storage device seen in another state
    MscAtStart = 16,       // in mass-storage mode at the first poll, without a record
    CollectStart = 18,     // volume found, collection started
    MscAtStartFound = 19,  // volume of a 16 record found
    RunFailed = 20,        // collection could not start, or its camera cannot be collected
    Collecting = 21,       // collection running; only in an event
    Stopped = 22,          // collection ended early on a stop request
    Incomplete = 23,       // collection ended early otherwise
    ToSimple = 24,         // collection complete, return to simple mode ordered
    ToSimpleGone = 25,     // mass-storage device left while in 24
    // A camera docked in mass-storage mode while the application runs: it is
    // sent back to simple mode and then checked as a new camera.
    MscArrived = 26,        // waiting for its volume
    ArrivedToSimple = 27,   // its return to simple mode under way
    // Its destination cannot take it yet: the save folder is not there, or
    // has too little room for the run. Looked at again until it can.
    WaitDestination = 28,
};

// The number an event carries.
constexpr long StateNumber(PortState state)
{
    return static_cast<long>(state);
}

// The state an event's number names; none for a number that names no state.
constexpr std::optional<PortState> StateOfNumber(long number)
{
    if (number < 0 || number > 28 || number == 17)
        return std::nullopt;
    return static_cast<PortState>(number);
}

// Every state a port record can be in (the event-only and window-only
// states are not among them).
inline constexpr PortState kRecordStates[] = {
    PortState::FirmwareOld,     PortState::Detected,   PortState::IdUnreadable,  PortState::IdUnset,
    PortState::IdDuplicate,     PortState::WaitDrive,  PortState::ToMsc,         PortState::ToMscGone,
    PortState::Done,            PortState::BackAfterStop, PortState::BackOther,  PortState::Msc,
    PortState::MscUnexpected,   PortState::MscAtStart, PortState::CollectStart,  PortState::MscAtStartFound,
    PortState::RunFailed,       PortState::Stopped,    PortState::Incomplete,    PortState::ToSimple,
    PortState::ToSimpleGone,    PortState::MscArrived, PortState::ArrivedToSimple, PortState::WaitDestination,
};
