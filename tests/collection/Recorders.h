#pragma once
// What the collection threads send out, as the tests see it: the thread
// events queued to the window and the log lines.

#include <mutex>
#include <ostream>
#include <vector>

#include <wx/event.h>
#include <wx/log.h>
#include <wx/string.h>

#include "supervision/PortState.h"
#include "supervision/ThreadEvents.h"

// Stands where the main window stands: takes every queued event.
class EventRecorder : public wxEvtHandler {
public:
    struct Event {
        int id = 0;      // ID_PORT_STATE or ID_SAVE_PROGRESS
        PortState state = PortState::Empty;  // ExtraLong
        int address = 0; // Int: packed port address
        wxString text;
        bool operator==(const Event&) const = default;
    };

    void QueueEvent(wxEvent* event) override;
    // The port state and progress events.
    std::vector<Event> Events();
    // The byte counts of the runs, apart (how many there are depends on the
    // pace of the copy).
    std::vector<ByteProgress> Bytes();
    void Clear();

private:
    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<ByteProgress> bytes_;
};

// The active log target while it exists. Lines logged by worker threads
// reach it when the test thread asks for the lines.
class LogRecorder : public wxLog {
public:
    LogRecorder();
    ~LogRecorder() override;
    std::vector<wxString> Lines();
    void Clear();

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    wxLog* previous_;
    std::mutex mutex_;
    std::vector<wxString> lines_;
};

// Printable form of a port state (its number) for failure messages.
std::ostream& operator<<(std::ostream& out, PortState state);

// Printable form of an event for failure messages.
std::ostream& operator<<(std::ostream& out, const EventRecorder::Event& event);

// Readable wxString in failure messages.
void PrintTo(const wxString& text, std::ostream* out);
