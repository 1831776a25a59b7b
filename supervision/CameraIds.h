#pragma once
// Camera IDs and user IDs as folder names and as text for the operator.

#include <string>

#include <wx/string.h>

// True when a camera ID or user ID can serve as one folder name below the
// save folder on every platform: printable ASCII only (camera IDs are
// letters and digits), not empty, not "." or "..", none of the characters
// that Windows reserves in names (/ \ : * ? " < > |), no trailing dot or
// space.
bool IsPlainFolderName(const std::string& id);

// An ID as the window and the log show it: every byte that is not printable
// ASCII as '?'.
wxString DisplayId(const std::string& id);
