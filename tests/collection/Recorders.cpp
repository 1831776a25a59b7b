/*
 * Queued thread events and log messages are copied into vectors, which tests read back as
 * snapshots. Each recorder guards its vectors with its own mutex, so worker threads can add while
 * a test reads. Events are stored on the calling thread with no event loop, while log lines from
 * other threads wait in wxLog until a flush.
 */
#include "Recorders.h"

#include <memory>
#include <ostream>

void EventRecorder::QueueEvent(wxEvent* event)
{
    // The queue call hands over ownership, so the event is freed on every return path, also when
    // it is dropped.
    std::unique_ptr<wxEvent> owned(event);
    auto* thread_event = dynamic_cast<wxThreadEvent*>(event);
    if (!thread_event)
        return;
    std::lock_guard lock(mutex_);
    if (thread_event->GetId() == ID_SAVE_BYTES) {
        bytes_.push_back(thread_event->GetPayload<ByteProgress>());
        return;
    }
    // A number that maps to no state is stored as Empty.
    events_.push_back({thread_event->GetId(), StateOfNumber(thread_event->GetExtraLong()).value_or(PortState::Empty),
                       thread_event->GetInt(), thread_event->GetString()});
}

std::vector<EventRecorder::Event> EventRecorder::Events()
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<ByteProgress> EventRecorder::Bytes()
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

void EventRecorder::Clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
    bytes_.clear();
}

LogRecorder::LogRecorder() : previous_(wxLog::SetActiveTarget(this)) {}

LogRecorder::~LogRecorder()
{
    // Pending lines must land here before the previous target takes over.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous_);
}

std::vector<wxString> LogRecorder::Lines()
{
    wxLog::FlushActive();  // takes over what other threads logged
    // Locked only after the flush, which calls DoLogRecord on this thread; the mutex is not
    // recursive.
    std::lock_guard lock(mutex_);
    return lines_;
}

void LogRecorder::Clear()
{
    wxLog::FlushActive();
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void LogRecorder::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&)
{
    std::lock_guard lock(mutex_);
    lines_.push_back(message);
}

std::ostream& operator<<(std::ostream& out, PortState state)
{
    return out << StateNumber(state);
}

std::ostream& operator<<(std::ostream& out, const EventRecorder::Event& event)
{
    return out << "{id " << event.id << ", state " << event.state << ", address " << event.address << ", \""
               << event.text.utf8_string() << "\"}";
}

void PrintTo(const wxString& text, std::ostream* out)
{
    *out << '"' << text.utf8_string() << '"';
}
