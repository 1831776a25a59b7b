/*
 * Decides what a happening does to a port by looking it up in one table, and leaves carrying it
 * out to the caller. TheTable indexes the rows of ListedRows by state and happening, and fills the
 * gaps with rows that log the pair and keep the state. NextPortStep copies the row's step and
 * adapts it to the facts: time in the state, closed intake, text to fill in. DueTimer turns time
 * spent in a state into a happening that can be given to NextPortStep.
 */
#include "supervision/PortLifecycle.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "camera/Timing.h"
#include "supervision/PortLifecycleRows.h"

namespace {

using namespace lifecycle;

// The index holds positions in `rows` rather than pointers, so it stays valid when rows are
// appended.
struct Table {
    std::vector<Row> rows;
    // Row index by state number and happening.
    std::array<std::array<int, kHappeningCount>, 29> index{};
};

// Built at the first call and only read afterwards; C++ runs the initialisation of a local static
// once, even when several threads arrive together.
const Table& TheTable()
{
    static const Table table = [] {
        Table t;
        t.rows = ListedRows();
        // Row 0 is a real row, so an unanswered pair needs -1 rather than the zero the array
        // starts with.
        for (auto& by_state : t.index)
            by_state.fill(-1);
        for (int r = 0; r < static_cast<int>(t.rows.size()); ++r)
            for (S state : t.rows[r].from) {
                int& cell = t.index[static_cast<std::size_t>(state)][static_cast<std::size_t>(t.rows[r].what)];
                // Two listed rows for one pair would make the answer depend on their order, so the
                // program stops at the first use of the table.
                if (cell >= 0) {
                    std::fprintf(stderr, "port lifecycle: two rows for state %d, %s\n", static_cast<int>(state),
                                 HappeningName(t.rows[r].what).data());
                    std::abort();
                }
                cell = r;
            }
        // Empty is added so that happenings at a port without a record are answered too.
        std::vector<S> states = AllRecordStates();
        states.push_back(S::Empty);
        for (int h = 0; h < kHappeningCount; ++h) {
            std::vector<S> open;
            for (S state : states)
                if (t.index[static_cast<std::size_t>(state)][static_cast<std::size_t>(h)] < 0)
                    open.push_back(state);
            if (open.empty())
                continue;
            // One row serves all open states of a happening. MscAtStart is listed for Empty only,
            // so its added row covers all the record states.
            t.rows.push_back(Unexpected(static_cast<H>(h), open));
            for (S state : open)
                t.index[static_cast<std::size_t>(state)][static_cast<std::size_t>(h)] =
                    static_cast<int>(t.rows.size()) - 1;
        }
        return t;
    }();
    return table;
}

}  // namespace

std::string_view HappeningName(PortHappening what)
{
    static constexpr std::string_view names[] = {
        "CameraGone",         "CameraAway",           "ReturnOverdue",       "NotSentBack",
        "SimpleDevice",       "BackInMsc",            "BackInSimple",        "OtherCamera",
        "VolumeOverdue",      "DuplicateCleared",     "MscAtStart",          "MscArrived",
        "Detected",           "IdUnreadable",         "FirmwareOld",         "IdUnset",
        "IdUnusable",         "IdDuplicate",          "IdAccepted",          "FolderNotMade",
        "DestinationUnavailable", "CheckResumes",     "CollectionResumes",
        "SwitchDue",          "Switched",           "SwitchFailed",         "SwitchUnanswered",    "NoFreeLetter",
        "VolumeFound",        "VolumeRefused",        "VolumeOfAnother",     "CollectionNotStarted",
        "CollectionBegins",   "NoDestination",        "CollectionComplete",  "CollectionStopped",
        "CollectionIncomplete", "CollectionCameraLeft", "CollectionWoundDown", "SendBackOrdered",
        "SendBackFailed",
    };
    // This checks the number of names only; their order must follow PortHappening by hand, since
    // the value is the index.
    static_assert(std::size(names) == kHappeningCount);
    return names[static_cast<std::size_t>(what)];
}

// Asks the table as if the record were in CollectStart with intake open. CollectionComplete gives
// both orders, CollectionIncomplete only the sending back, CollectionStopped neither.
RunEndOrders OrdersAtEnd(PortHappening end)
{
    const PortStep step = NextPortStep(PortFacts{S::CollectStart}, end);
    return {step.send_back, step.led == PortLed::Collected};
}

int LifecycleRowCount()
{
    return static_cast<int>(TheTable().rows.size());
}

PortStep NextPortStep(const PortFacts& facts, PortHappening what, const wxString& detail)
{
    const Table& table = TheTable();
    const auto state = static_cast<std::size_t>(facts.state);
    PortStep step;
    step.state = facts.state;
    if (state >= table.index.size())
        return step;  // a state no record is in: nothing to do
    const int r = table.index[state][static_cast<std::size_t>(what)];
    // Reached for a number within the index that is neither a record state nor Empty; `row` then
    // stays -1.
    if (r < 0)
        return step;
    const Row& row = table.rows[static_cast<std::size_t>(r)];
    // A row with hold_after acts only once the state has lasted that long. With a limit of 5000
    // ms, VolumeRefused in Msc changes nothing at 4999 ms and gives RunFailed at 5000 ms.
    const bool not_yet = row.hold_after && facts.in_state < facts.limits.*row.hold_after;
    if (not_yet || (facts.intake_closed && row.intake == Intake::Skip)) {
        // The row is named although nothing of it is carried out: the state stays, with no event
        // and no log line.
        step.row = r;
        return step;
    }
    step = row.step;
    step.row = r;
    // Keep() builds its step with Empty, so without this the record would lose its state.
    if (row.keep_state)
        step.state = facts.state;
    // Unlike Skip, Strip lets the rest of the step through: a QuietRemoval still takes the record
    // out, but no new check follows.
    if (facts.intake_closed && row.intake == Intake::Strip) {
        step.check_anew = false;
        step.try_switch = false;
        step.start_collection = false;
    }
    switch (row.fill) {
    case Fill::None:
        break;
    case Fill::Detail:
        // The row's log is itself the format, so a row with Fill::Detail needs exactly one %s in
        // it.
        step.log = wxString::Format(step.log, detail);
        break;
    case Fill::StateAndHappening:
        step.log = wxString::Format(step.log, static_cast<int>(facts.state), wxString(HappeningName(what).data()));
        break;
    }
    return step;
}

// Goes through the timers in order and returns the first that covers the state, fits the camera's
// presence and has reached its limit.
std::optional<PortHappening> DueTimer(const PortFacts& facts, bool present)
{
    // When a timer runs: always, or only while a change of mode is awaited
    // and the camera is off the bus, or still there.
    enum class While { Always, Away, There };
    struct Timer {
        std::vector<S> states;
        While runs;
        Limit limit;
        H fires;
    };
    // The limits are member pointers read from facts.limits at each call, so one static list
    // serves different timing tables.
    static const std::vector<Timer> timers = {
        // Ordered into mass-storage mode: back in it within the limit, or
        // the port is released (a camera still there is then checked anew).
        {kSentToMsc, While::Always, &TimingTable::msc_return_limit, H::ReturnOverdue},
        // Sent back to simple mode and off the bus.
        {{S::ToSimpleGone, S::Incomplete, S::Stopped, S::ArrivedToSimple}, While::Away,
         &TimingTable::simple_return_limit, H::ReturnOverdue},
        // Ordered back to simple mode and still there.
        {{S::ArrivedToSimple}, While::There, &TimingTable::simple_return_limit, H::NotSentBack},
        // In mass-storage mode without a usable volume.
        {{S::Msc, S::MscArrived}, While::Always, &TimingTable::volume_wait_limit, H::VolumeOverdue},
    };
    for (const Timer& timer : timers) {
        if (std::find(timer.states.begin(), timer.states.end(), facts.state) == timer.states.end())
            continue;
        // ArrivedToSimple is in two timers and presence picks one: off the bus leads to
        // ReturnOverdue, still there to NotSentBack. While no change of mode is awaited, neither
        // runs.
        if (timer.runs != While::Always &&
            (facts.awaiting == ModeChange::None || present != (timer.runs == While::There)))
            continue;
        if (facts.in_state >= facts.limits.*timer.limit)
            return timer.fires;
    }
    return std::nullopt;
}

bool VolumeMustProveIdentity(PortState state)
{
    // MscArrived is left out because such a record has no IDs to compare with: the camera is
    // unchecked, or VolumeOfAnother has released them.
    return state == S::Msc;
}

bool OnTheWayToDriveLetter(PortState state)
{
    // WaitDestination counts whether the camera came to it from Detected or from CollectStart.
    return state == S::ToMsc || state == S::ToMscGone || state == S::Msc || state == S::MscArrived ||
           state == S::ArrivedToSimple || state == S::WaitDestination;
}

bool DriveLetterFree(std::uint32_t letters_in_use, int on_the_way, int waiting, PortState asking)
{
    const int used = std::popcount(letters_in_use & ~std::uint32_t{0x7});  // not A, B, C
    const int others_waiting = asking == S::WaitDrive ? 0 : waiting;
    // Say D is in use, 20 cameras are on their way and 2 wait. A Detected camera gets 23 - 1 - 20
    // - 2 = 0 and is refused; one in WaitDrive gets 2 and may switch. Neither state counts as on
    // the way, so the asking camera does not count itself.
    return 23 - used - on_the_way - others_waiting >= 1;
}
