#pragma once
// Asks at start-up for the folder into which recordings are collected.

#include <wx/dialog.h>

class wxDirPickerCtrl;

class MySaveFolderDialog : public wxDialog {
public:
    // `hint`, when not empty, is shown below the prompt: why the configured
    // folder cannot be used.
    explicit MySaveFolderDialog(const wxString& hint = wxString());

    // Whatever the path field holds; checked by the caller.
    wxString GetPath() const;

private:
    wxDirPickerCtrl* picker_ = nullptr;
};
