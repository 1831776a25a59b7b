#pragma once
// The application's log: one line per event, written to a daily file in the
// "Log" folder beside the executable and, once the main window exists, to the
// log tab as well.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <wx/datetime.h>
#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/string.h>

// Full path of the log folder, set once by SetupLogging.
extern wxString LogFolder;

// Encodes one line for the file; empty optional when the encoding cannot
// represent it, in which case the line is written in UTF-8.
using LineEncoder = std::function<std::optional<std::string>(const wxString&)>;

// Log target writing each line to an open file: the line in the narrow
// encoding when possible, otherwise in UTF-8, then a line feed and a flush.
class MyLogFileTarget : public wxLog {
public:
    // Takes the open file over; without one the lines go to the standard
    // error stream.
    MyLogFileTarget(FILE* file, LineEncoder encoder);

protected:
    void DoLogText(const wxString& line) override;

private:
    wxFFile file_;  // kept open until the process ends
    LineEncoder encoder_;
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
