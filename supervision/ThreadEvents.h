#pragma once
// Reports from the worker threads to the window. Workers never touch a
// window: they queue wxThreadEvents through an EventSink, which the window
// detaches when it goes away, so no event can reach a destroyed window.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <wx/defs.h>
#include <wx/event.h>
#include <wx/string.h>

#include "supervision/MyMessage.h"
#include "supervision/PortAddress.h"
#include "supervision/PortCauses.h"
#include "supervision/PortState.h"

// Window ids of the three kinds of thread event (event type wxEVT_THREAD).
enum ThreadEventId : int {
    ID_PORT_STATE = wxID_HIGHEST + 101,  // ExtraLong: state, Int: packed address, String: text
    ID_SAVE_PROGRESS,                    // ExtraLong: 0, Int: packed address, String: progress
    ID_REQUEST_RESULT,                   // payload: the answered MyMessage
    ID_SAVE_BYTES,                       // Int: packed address, payload: ByteProgress
};

// A run's bytes: how far it is, and how long it still needs at the pace of
// its recent reading (none until that can be told).
struct ByteProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<std::int64_t> seconds_left;
    bool operator==(const ByteProgress&) const = default;
};

class EventSink {
public:
    explicit EventSink(wxEvtHandler* target) : target_(target) {}

    // Queues the event to the target, or drops it once the target is gone.
    // Never blocks on the window.
    void Queue(wxEvent* event);

    // Called by the target before it is destroyed.
    void Detach();

private:
    std::mutex mutex_;
    wxEvtHandler* target_;
};

using EventSinkPtr = std::shared_ptr<EventSink>;

// New state of a port, with the optional text the window shows for it and
// the note of its cause (a hold, a wait, the end of a run), carried as the
// event's payload.
void PostPortState(EventSink& sink, PortAddress address, PortState state,
                   const std::optional<wxString>& text = std::nullopt, const PortNote& note = {});
// The note an ID_PORT_STATE event carries; an empty one when it has none.
PortNote NoteOfEvent(const wxThreadEvent& event);
// One line of collection progress.
void PostProgress(EventSink& sink, PortAddress address, const wxString& text);
// Where a run's bytes are.
void PostBytes(EventSink& sink, PortAddress address, const ByteProgress& bytes);
// A handled request, carried as a copy.
void PostRequestResult(EventSink& sink, const MyMessage& message);
