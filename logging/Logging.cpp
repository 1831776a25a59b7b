#include "logging/Logging.h"

#include <cstdio>
#include <ctime>

#include <wx/event.h>
#include <wx/filename.h>
#include <wx/thread.h>
#include <wx/time.h>
#include <wx/translation.h>

#include "platform/PathText.h"
#include "settings/AppInfo.h"
#include "platform/System.h"

wxString LogFolder;

namespace {

// The writer of the process's log target (MyLogFileTarget), for the threads'
// targets and the log tab. Never destroyed: a target may still be deleted
// while the program's static objects go.
struct ProcessWriter {
    std::mutex mutex;
    std::weak_ptr<LogWriter> writer;
};

ProcessWriter& Process()
{
    static auto* const process = new ProcessWriter;
    return *process;
}

}  // namespace

LogWriter::LogWriter(FILE* file, LineEncoder encoder) : encoder_(std::move(encoder))
{
    if (file)
        file_.Attach(file);
}

void LogWriter::Write(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
{
    bool show_now = false;
    {
        std::lock_guard lock(mutex_);
        // The time is taken here, under the lock: wxWidgets stamps a record
        // before it reaches a target, and a record that another thread left
        // in its queue is written later still. So no line can follow one
        // with a later time.
        wxLogRecordInfo stamped = info;
        stamped.timestampMS = wxGetUTCTimeMillis().GetValue();
#if WXWIN_COMPATIBILITY_3_0
        stamped.timestamp = static_cast<time_t>(stamped.timestampMS / 1000);
#endif
        const wxString line = formatter_.Format(level, message, stamped);
        WriteLine(line);

        if (view_owner_) {
            waiting_.push_back(line);
            if (wxThread::IsMain()) {
                show_now = true;
            } else if (!show_queued_) {
                show_queued_ = true;
                view_owner_->CallAfter([writer = shared_from_this()] { writer->ShowWaitingLines(); });
            }
        }
    }
    if (show_now)
        ShowWaitingLines();
}

void LogWriter::WriteLine(const wxString& line)
{
    std::string bytes;
    if (auto narrow = encoder_ ? encoder_(line) : std::nullopt)
        bytes = std::move(*narrow);
    else
        bytes = line.utf8_string();
    bytes += '\n';

    FILE* out = file_.IsOpened() ? file_.fp() : stderr;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
}

void LogWriter::ShowIn(wxEvtHandler* owner, std::function<void(const wxString&)> show)
{
    std::lock_guard lock(mutex_);
    view_owner_ = owner;
    show_ = std::move(show);
    waiting_.clear();
    show_queued_ = false;
}

void LogWriter::StopShowing(const wxEvtHandler* owner)
{
    std::lock_guard lock(mutex_);
    if (view_owner_ != owner)
        return;
    // A call already queued to the owner goes with it.
    view_owner_ = nullptr;
    show_ = nullptr;
    waiting_.clear();
    show_queued_ = false;
}

void LogWriter::ShowWaitingLines()
{
    // A line logged by the view itself while it shows lines is taken by the
    // loop below, after the lines before it.
    if (showing_)
        return;
    showing_ = true;
    for (;;) {
        std::vector<wxString> lines;
        std::function<void(const wxString&)> show;
        {
            std::lock_guard lock(mutex_);
            show_queued_ = false;
            lines.swap(waiting_);
            show = show_;
        }
        if (lines.empty() || !show)
            break;
        for (const wxString& line : lines)
            show(line);
    }
    showing_ = false;
}

LogWriterTarget::LogWriterTarget(std::shared_ptr<LogWriter> writer) : writer_(std::move(writer)) {}

void LogWriterTarget::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
{
    if (level == wxLOG_Debug || level == wxLOG_Trace)
        wxLog::DoLogRecord(level, message, info);
    else
        writer_->Write(level, message, info);
}

MyLogFileTarget::MyLogFileTarget(std::shared_ptr<LogWriter> writer) : LogWriterTarget(std::move(writer))
{
    std::lock_guard lock(Process().mutex);
    Process().writer = writer_;
}

MyLogFileTarget::~MyLogFileTarget()
{
    std::lock_guard lock(Process().mutex);
    if (Process().writer.lock() == writer_)
        Process().writer.reset();
}

std::shared_ptr<LogWriter> ProcessLogWriter()
{
    std::lock_guard lock(Process().mutex);
    return Process().writer.lock();
}

void PrepareThreadLogging()
{
    std::lock_guard lock(Process().mutex);
    // The main thread logs without a record of its own; a string looked up
    // without a translation is kept in one, which makes it (and the list).
    (void)wxGetTranslation(wxString());
}

ThreadLogging::ThreadLogging()
{
    if (wxThread::IsMain())
        return;
    // Under the lock: wxWidgets creates its per-thread record here, and the
    // first thread to do so also creates the lock of its list of records.
    std::lock_guard lock(Process().mutex);
    if (std::shared_ptr<LogWriter> writer = Process().writer.lock()) {
        target_ = std::make_unique<LogWriterTarget>(std::move(writer));
        previous_ = wxLog::SetThreadActiveTarget(target_.get());
    }
}

ThreadLogging::~ThreadLogging()
{
    if (target_)
        wxLog::SetThreadActiveTarget(previous_);
}

wxString DailyLogFileName(const wxDateTime& date)
{
    return wxString::Format("%04d%02d%02d.log", date.GetYear(),
                            static_cast<int>(date.GetMonth()) + 1, date.GetDay());
}

void SetupLogging(const wxString& app_folder, const wxDateTime& now, LineEncoder encoder)
{
    wxLog::SetTimestamp("%Y/%m/%d %H:%M:%S.%l");

    const wxString file_name = DailyLogFileName(now);
    platform::MakeDirectories(PathFromText(app_folder));
    const wxString folder = wxFileName(app_folder, "").GetPathWithSep() + "Log";
    platform::MakeDirectories(PathFromText(folder));

    // A failure to open is reported by wxFFile through the target active now
    // (message boxes in the application), which shows it when it is replaced;
    // the file target then writes to the standard error stream.
    wxFFile file(SystemText(wxFileName(folder, file_name).GetFullPath()), "a");
    FILE* opened = file.IsOpened() ? file.Detach() : nullptr;
    auto writer = std::make_shared<LogWriter>(opened, std::move(encoder));
    if (wxLog* previous = wxLog::SetActiveTarget(new MyLogFileTarget(std::move(writer)))) {
        previous->Flush();
        delete previous;
    }

    LogFolder = folder;
    wxLogMessage(L"アプリケーションを起動します (%s)", AppVersion);
}

void SetupLogging()
{
    SetupLogging(wxString::FromUTF8(platform::ExecutableFolder().string()), wxDateTime::Now(),
                 platform::ToNarrowEncoding);
}
