#pragma once
// The main window: the dock list, the settings tab and the log tab.

#include <memory>

#include <wx/frame.h>

namespace platform {
class SleepInhibitor;
}
class MyConfig;
class wxNotebook;

class MyFrame : public wxFrame {
public:
    MyFrame(const wxString& title, MyConfig* config);
    ~MyFrame() override;

    wxNotebook* Notebook() const { return notebook_; }

private:
    void OnClose(wxCloseEvent& event);

    MyConfig* config_;
    std::unique_ptr<platform::SleepInhibitor> stay_awake_;
    bool stay_awake_requested_ = false;
    wxNotebook* notebook_ = nullptr;
};
