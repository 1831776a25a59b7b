#pragma once
// The application's log: one line per event, written to a daily file in the
// "Log" folder beside the executable and, once the main window exists, to the
// log tab as well.
//
// Every line is written at the moment of its logging call, whatever the
// thread, under one lock inside which its time is taken: the file's lines are
// in the order of their timestamps, and the log tab receives the same lines
// in the same order, on the main thread.

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wx/datetime.h>
#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/string.h>

class wxEvtHandler;

// Full path of the log folder, set once by SetupLogging.
extern wxString LogFolder;

// Encodes one line for the file; empty optional when the encoding cannot
// represent it, in which case the line is written in UTF-8.
using LineEncoder = std::function<std::optional<std::string>(const wxString&)>;

// The daily file and the feed of the log tab, shared by the log targets of
// all threads.
class LogWriter : public std::enable_shared_from_this<LogWriter> {
public:
    // Takes the open file over; without one the lines go to the standard
    // error stream.
    LogWriter(FILE* file, LineEncoder encoder);
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Any thread. Formats the record with the time of this call and writes
    // the line: in the narrow encoding when possible, otherwise in UTF-8, then
    // a line feed and a flush. The same line goes to the view, if any.
    void Write(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info);

    // Main thread. From now on `show` receives every line written, in the
    // file's order, always on the main thread: lines of the main thread at
    // once, those of other threads through a call queued to `owner`. The
    // owner calls StopShowing before it goes.
    void ShowIn(wxEvtHandler* owner, std::function<void(const wxString&)> show);

    // Main thread. No line goes to the owner's view any more; lines not yet
    // shown are dropped.
    void StopShowing(const wxEvtHandler* owner);

private:
    void WriteLine(const wxString& line);
    // Main thread: hands the waiting lines to the view.
    void ShowWaitingLines();

    // Guards everything below but `showing_`. Recursive, so that a line
    // logged from inside a write (by a text conversion, say) cannot hang its
    // thread.
    std::recursive_mutex mutex_;
    wxFFile file_;      // kept open until the process ends
    LineEncoder encoder_;
    wxLogFormatter formatter_;
    wxEvtHandler* view_owner_ = nullptr;
    std::function<void(const wxString&)> show_;
    std::vector<wxString> waiting_;
    bool show_queued_ = false;
    bool showing_ = false;  // main thread only
};

// A log target handing every record to a writer; debug and trace records go
// to the debug output instead, as wxWidgets' own targets do.
class LogWriterTarget : public wxLog {
public:
    explicit LogWriterTarget(std::shared_ptr<LogWriter> writer);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

    std::shared_ptr<LogWriter> writer_;
};

// The process's log target. Its writer is the one that worker threads
// (ThreadLogging) and the log tab use while the target exists.
class MyLogFileTarget : public LogWriterTarget {
public:
    explicit MyLogFileTarget(std::shared_ptr<LogWriter> writer);
    ~MyLogFileTarget() override;
};

// The writer of the process's log target; none before SetupLogging.
std::shared_ptr<LogWriter> ProcessLogWriter();

// Called on the main thread before it starts any worker: wxWidgets keeps a
// list of its per-thread records behind a lock that the first thread to
// need one makes; made here, every thread that starts later sees it made.
void PrepareThreadLogging();

// Put on the first line of a worker thread's Entry(). While it exists the
// thread's lines are written at the moment of their logging call, in order
// with every other thread's, instead of waiting in wxWidgets' queue until the
// main thread is idle. Does nothing on the main thread or before SetupLogging.
class ThreadLogging {
public:
    ThreadLogging();
    ~ThreadLogging();
    ThreadLogging(const ThreadLogging&) = delete;
    ThreadLogging& operator=(const ThreadLogging&) = delete;

private:
    std::unique_ptr<wxLog> target_;
    wxLog* previous_ = nullptr;
};

// Name of the daily log file for a date: "%04d%02d%02d.log".
wxString DailyLogFileName(const wxDateTime& date);

// Sets the timestamp format, opens the daily file in the "Log" folder inside
// `app_folder`, makes it the active target, sets LogFolder and writes the
// start line.
void SetupLogging(const wxString& app_folder, const wxDateTime& now, LineEncoder encoder);

// The same for the executable's folder, the current time and the system's
// narrow encoding.
void SetupLogging();
