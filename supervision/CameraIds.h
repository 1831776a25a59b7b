#pragma once
// Camera IDs and user IDs as folder names and as text for the operator.

#include <string>

#include <wx/string.h>

// True when a camera ID or user ID can serve as one folder name below the
// save folder on every platform: printable ASCII only (camera IDs are
// letters and digits), not empty, not "." or "..", none of the characters
// that Windows reserves in names (/ \ : * ? " < > |), no trailing dot or
// space, and not a name of a Windows device (CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9, CONIN$, CONOUT$), in any case and with any
// extension: a save folder stays one that Windows can take.
bool IsPlainFolderName(const std::string& id);

// An ID as the window and the log show it: every byte that is not printable
// ASCII as '?'.
wxString DisplayId(const std::string& id);
