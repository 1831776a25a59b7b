#pragma once
// The rows of the port lifecycle: for each happening, the states it may
// meet and the step it makes there (the state after it, the event, the log
// line, what the record and the workers do), listed as the road of a camera
// goes. PortLifecycle.cpp indexes them and answers from them; nothing else
// reads them.

#include <chrono>
#include <vector>

#include "camera/Timing.h"
#include "supervision/PortLifecycle.h"

namespace lifecycle {

using H = PortHappening;
using E = PortEventText;
using S = PortState;
using Limit = std::chrono::milliseconds TimingTable::*;

// What a row asks for while the application ends and nothing new may start.
enum class Intake {
    Any,    // the row applies as it is
    Strip,  // the row applies without the work it would start
    Skip,   // the row's whole point is new work: nothing happens
};

// What a row's log line is filled with.
enum class Fill {
    None,
    Detail,             // the line names what the reporter gives (one %s)
    StateAndHappening,  // the state's number and the happening's name (%d, %s)
};

struct Row {
    H what;
    std::vector<S> from;
    PortStep step;
    bool keep_state = false;   // the state stays as it is
    Limit hold_after = nullptr;  // before this long in the state nothing happens yet
    Intake intake = Intake::Any;
    Fill fill = Fill::None;
};

// The states of a record that may be in simple mode with its own device.
inline const std::vector<S> kOwnSimpleDevice = {S::FirmwareOld,   S::Detected,  S::IdUnreadable,  S::IdUnset,
                                                S::IdDuplicate,   S::WaitDrive, S::ToMsc,         S::Done,
                                                S::BackAfterStop, S::BackOther, S::MscUnexpected, S::RunFailed,
                                                S::Incomplete};
// The states of a camera that was sent to its other mode.
inline const std::vector<S> kSentToMsc = {S::ToMsc, S::ToMscGone};
inline const std::vector<S> kSentBack = {S::Stopped, S::Incomplete, S::ToSimple, S::ToSimpleGone};

// Every row the road lists, in the order of the road.
std::vector<Row> ListedRows();
// The row of a pair of a record state and a happening that no listed row
// answers: it should not occur; it is logged and the state stays.
Row Unexpected(H what, std::vector<S> from);
// Every state a record can be in.
std::vector<S> AllRecordStates();

}  // namespace lifecycle
