/*
 * Packs the workers' reports into wxThreadEvents and passes them to the window through EventSink.
 * Each Post function allocates its event and gives it up to Queue, which either hands it on or
 * deletes it. Queue and Detach take the same mutex, so the target cannot go between the check and
 * the queueing.
 */
#include "supervision/ThreadEvents.h"

void EventSink::Queue(wxEvent* event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (target_)
        wxQueueEvent(target_, event);
    else
        delete event;
}

void EventSink::Detach()
{
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = nullptr;
}

void PostPortState(EventSink& sink, PortAddress address, PortState state,
                   const std::optional<wxString>& text, const PortNote& note)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_PORT_STATE);
    event->SetExtraLong(StateNumber(state));
    event->SetInt(address.Packed());
    if (text)
        event->SetString(*text);
    // Always there, so that the window can read it from every such event.
    event->SetPayload(note);
    sink.Queue(event);
}

PortNote NoteOfEvent(const wxThreadEvent& event)
{
    // The other kinds carry ByteProgress, MyMessage or no payload at all, and GetPayload must be
    // asked for the type that was stored.
    if (event.GetId() != ID_PORT_STATE)
        return {};
    return event.GetPayload<PortNote>();
}

void PostBytes(EventSink& sink, PortAddress address, const ByteProgress& bytes)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_SAVE_BYTES);
    event->SetInt(address.Packed());
    event->SetPayload(bytes);
    sink.Queue(event);
}

void PostProgress(EventSink& sink, PortAddress address, const wxString& text)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_SAVE_PROGRESS);
    event->SetExtraLong(0);
    event->SetInt(address.Packed());
    event->SetString(text);
    sink.Queue(event);
}

void PostRequestResult(EventSink& sink, const MyMessage& message)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_REQUEST_RESULT);
    event->SetPayload(message);
    sink.Queue(event);
}
