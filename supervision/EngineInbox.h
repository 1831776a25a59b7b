#pragma once
// What the workers (the volume scanner, each collection) tell the engine:
// a happening at a port, by the port record's serial. The engine's loop is
// the only writer of the port table: it takes the news, asks the port
// lifecycle what follows, commits it, logs it, tells the window and carries
// out the step. News of a record that has gone since is dropped; news made
// on a state the record has left since (a scanner's look at a volume) is
// dropped as well, and the scanner looks again.
//
// Posting never waits for the loop; it wakes the loop at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <wx/string.h>

#include "supervision/CollectionRun.h"
#include "supervision/ModeSwitchTurn.h"
#include "supervision/PortCauses.h"
#include "supervision/PortLifecycle.h"
#include "supervision/PortState.h"

struct PortNews {
    enum class Kind {
        Happening,  // `what` happened at the port
        AskTurn,    // the port's collection asks for the turn to change its camera's mode
        GiveTurn,   // ... and gives it back
    };
    Kind kind = Kind::Happening;
    std::uint64_t serial = 0;
    PortHappening what = PortHappening::CameraGone;
    wxString text;    // what an identity or count event carries
    wxString detail;  // fills the line that names something
    // The cause of a hold or an end, finer than the happening's own (a run
    // that met a read-only save folder); none: the happening's.
    PortCause cause = PortCause::None;
    // The state the news was made on; none: whatever the state is now.
    std::optional<PortState> seen;
    // A volume found: the run to start, if the step starts one.
    std::optional<CollectionOrder> order;
    // What follows at once when the first happening was taken.
    std::optional<PortHappening> then;
    // Set once the news was taken: the port's state changed by it (the
    // scanner is done with a volume whose news was taken).
    std::shared_ptr<std::atomic<bool>> taken;
    // AskTurn: where the grant goes.
    std::shared_ptr<TurnGrant> grant;
};

class EngineInbox {
public:
    // Any thread.
    void Post(PortNews news);
    // Something else for the loop to look at (a window request, the end).
    void Wake();

    // The loop: the news so far, in the order posted.
    std::deque<PortNews> Take();
    // The loop: waits up to `duration` for news or a wake; true when there
    // was any.
    bool WaitFor(std::chrono::milliseconds duration);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<PortNews> news_;
    bool woken_ = false;
};
