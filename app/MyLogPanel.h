#pragma once
// The log tab: shows every log line from its creation on, can be cleared, and
// opens the log folder in the desktop's file manager.

#include <memory>

#include <wx/panel.h>

class LogWriter;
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
    std::shared_ptr<LogWriter> writer_;  // the daily file's writer, which feeds the tab
};
