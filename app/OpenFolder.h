#pragma once
// What the operator is told when a folder cannot be shown: the system has
// no program to show it with (or it did not start). The path is in the
// message, so that it can be found by other means.

#include <wx/string.h>

class wxWindow;

void ShowNoOpener(wxWindow* parent, const wxString& path);
