#pragma once
// The small window that reports the answer to one request of the camera
// settings dialog. Created hidden when the request is posted; shown without
// blocking when the answer arrives.

#include <wx/dialog.h>

class wxStaticText;

class MyResultDialog : public wxDialog {
public:
    explicit MyResultDialog(wxWindow* parent);

    // Puts the text in, sizes and centres the window and shows it modelessly.
    void ShowResult(const wxString& text);

private:
    void OnButtonClose(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    wxStaticText* text_ = nullptr;
};
