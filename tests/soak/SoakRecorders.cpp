/*
 * Records the port events and log lines an engine emits, both stamped in milliseconds from one
 * start. Writers append under a mutex and readers receive copies, so the records can be read while
 * other threads still add to them. Reading the log first flushes what wxWidgets has pending.
 */
#include "SoakRecorders.h"

#include <cstdio>
#include <memory>

#include <wx/time.h>

#include "supervision/ThreadEvents.h"

namespace soak {

namespace {

const Clock::time_point kStart = Clock::now();
const long long kStartWallMs = wxGetUTCTimeMillis().GetValue();

}  // namespace

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kStart).count();
}

std::string Seconds(long long ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
    return text;
}

void TimedWindow::QueueEvent(wxEvent* event)
{
    std::unique_ptr<wxEvent> owned(event);
    auto* e = dynamic_cast<wxThreadEvent*>(event);
    if (!e || (e->GetId() != ID_PORT_STATE && e->GetId() != ID_SAVE_PROGRESS))
        return;
    const int address = e->GetInt();
    // The dock is the low byte and the port the part above it: 517 is 2 * 256 + 5, so dock 5, port
    // 2.
    PortEvent recorded{NowMs(), e->GetId(), e->GetExtraLong(), address % 256, address / 256,
                       e->GetString().utf8_string()};
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(recorded));
}

std::vector<PortEvent> TimedWindow::Since(std::size_t& cursor)
{
    std::lock_guard lock(mutex_);
    std::vector<PortEvent> fresh(events_.begin() + static_cast<long>(std::min(cursor, events_.size())),
                                 events_.end());
    cursor = events_.size();
    return fresh;
}

std::vector<PortEvent> TimedWindow::All()
{
    std::lock_guard lock(mutex_);
    return events_;
}

TimedLog::TimedLog() : previous_(wxLog::SetActiveTarget(this)) {}

TimedLog::~TimedLog()
{
    // Pending lines must be delivered before the previous target takes over, or they would go
    // there instead.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous_);
}

std::vector<LogLine> TimedLog::Lines()
{
    // Flush before locking: it delivers lines through DoLogRecord, which takes this same
    // non-recursive mutex.
    wxLog::FlushActive();
    std::lock_guard lock(mutex_);
    return lines_;
}

void TimedLog::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo& info)
{
    const long long at = info.timestampMS ? info.timestampMS - kStartWallMs : NowMs();
    std::lock_guard lock(mutex_);
    lines_.push_back({at, message.utf8_string()});
}

}  // namespace soak
