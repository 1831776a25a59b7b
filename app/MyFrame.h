#pragma once
// The main window: the dock list, the settings tab and the log tab. It starts
// the USB thread and turns every report of the worker threads into a change
// of the dock list or of an open camera settings dialog.

#include <memory>

#include <wx/frame.h>

#include "supervision/Engine.h"
#include "supervision/ThreadEvents.h"

namespace platform {
class SleepInhibitor;
}
class MyConfig;
class MyListPanel;
class wxNotebook;
class wxThreadEvent;

class MyFrame : public wxFrame {
public:
    MyFrame(const wxString& title, MyConfig* config);
    ~MyFrame() override;

    wxNotebook* Notebook() const { return notebook_; }
    MyListPanel* ListPanel() const { return list_; }
    // Where the worker threads queue their reports to this window.
    const EventSinkPtr& Events() const { return events_; }
    // The workers; they end before the window does.
    Engine& Workers() { return *engine_; }

private:
    void OnClose(wxCloseEvent& event);
    void OnThreadEvent(wxThreadEvent& event);
    void ApplyPortState(wxThreadEvent& event);
    void ApplyProgress(wxThreadEvent& event);
    void ApplyRequestResult(wxThreadEvent& event);
    int StartUsbThread();
    // Ends the workers while a short note tells the operator why the window
    // does not go at once.
    void WindDownWorkers();

    MyConfig* config_;
    std::unique_ptr<platform::SleepInhibitor> stay_awake_;
    bool stay_awake_requested_ = false;
    EventSinkPtr events_;
    std::unique_ptr<Engine> engine_;
    wxNotebook* notebook_ = nullptr;
    MyListPanel* list_ = nullptr;
};
