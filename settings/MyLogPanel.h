#pragma once
// The log tab: shows every log line from its creation on, can be cleared, and
// opens the log folder in the desktop's file manager.

#include <wx/panel.h>

class wxLogChain;
class wxTextCtrl;

class MyLogPanel : public wxPanel {
public:
    explicit MyLogPanel(wxWindow* parent);
    ~MyLogPanel() override;

    wxTextCtrl* LogText() const { return text_; }

private:
    void OnButtonClear(wxCommandEvent& event);
    void OnButtonOpenFolder(wxCommandEvent& event);

    wxTextCtrl* text_ = nullptr;
    wxLogChain* chain_ = nullptr;  // owns the tab's log target
};
