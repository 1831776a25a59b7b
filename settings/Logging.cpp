/*
 * Routes wxLog output to a daily file. SetupLogging creates the folders, opens the file named for
 * the given time and installs a MyLogFileTarget, which from then on receives the lines through
 * DoLogText. The name is chosen once, so a run past midnight keeps its file.
 */
#include "settings/Logging.h"

#include <cstdio>

#include <wx/filename.h>

#include "settings/AppInfo.h"
#include "platform/System.h"

wxString LogFolder;

MyLogFileTarget::MyLogFileTarget(FILE* file, LineEncoder encoder)
    : encoder_(std::move(encoder))
{
    if (file)
        file_.Attach(file);
}

void MyLogFileTarget::DoLogText(const wxString& line)
{
    std::string bytes;
    // An unset encoder and a line it cannot represent both end in the UTF-8 branch.
    if (auto narrow = encoder_ ? encoder_(line) : std::nullopt)
        bytes = std::move(*narrow);
    else
        bytes = line.utf8_string();
    bytes += '\n';

    FILE* out = file_.IsOpened() ? file_.fp() : stderr;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
}

wxString DailyLogFileName(const wxDateTime& date)
{
    // GetMonth counts from 0, so March is 2 and prints as 03.
    return wxString::Format("%04d%02d%02d.log", date.GetYear(),
                            static_cast<int>(date.GetMonth()) + 1, date.GetDay());
}

void SetupLogging(const wxString& app_folder, const wxDateTime& now, LineEncoder encoder)
{
    wxLog::SetTimestamp("%Y/%m/%d %H:%M:%S.%l");

    const wxString file_name = DailyLogFileName(now);
    platform::MakeDirectories(app_folder.utf8_string());
    const wxString folder = wxFileName(app_folder, "").GetPathWithSep() + "Log";
    platform::MakeDirectories(folder.utf8_string());

    // A failure to open is reported by wxFFile through the target active now
    // (message boxes in the application), which shows it when it is replaced;
    // the file target then writes to the standard error stream.
    wxFFile file(wxFileName(folder, file_name).GetFullPath(), "a");
    // Detach hands the open FILE over to the target; otherwise the local wxFFile would close it on
    // return.
    FILE* opened = file.IsOpened() ? file.Detach() : nullptr;
    if (wxLog* previous = wxLog::SetActiveTarget(new MyLogFileTarget(opened, std::move(encoder)))) {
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
