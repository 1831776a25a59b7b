#pragma once
// What the engine sends out during a soak, with the moment it came: the port
// events it queues to the window and the log lines of every thread. Times
// are milliseconds since the soak began, on one clock for the churn's
// journal, the events and the log.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/log.h>

namespace soak {

using Clock = std::chrono::steady_clock;

// Milliseconds since the soak began.
long long NowMs();
// "12.345" (seconds) for a time in milliseconds.
std::string Seconds(long long ms);

struct PortEvent {
    long long at = 0;
    int id = 0;     // ID_PORT_STATE or ID_SAVE_PROGRESS
    long state = 0;
    int dock = 0, port = 0;
    std::string text;
};

// Stands where the main window stands: keeps every event queued to it.
class TimedWindow : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override;
    // The events after `cursor`; the cursor moves past them.
    std::vector<PortEvent> Since(std::size_t& cursor);
    std::vector<PortEvent> All();

private:
    std::mutex mutex_;
    std::vector<PortEvent> events_;
};

struct LogLine {
    long long at = 0;
    std::string text;
};

// The active log target while it exists. Lines of worker threads reach it
// when the main thread flushes the log (wxLog::FlushActive, Lines); each
// keeps the time of its logging call.
class TimedLog : public wxLog {
public:
    TimedLog();
    ~TimedLog() override;
    std::vector<LogLine> Lines();

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    wxLog* previous_;
    std::mutex mutex_;
    std::vector<LogLine> lines_;
};

}  // namespace soak
