#pragma once
// The main window: the dock list, the settings tab and the log tab. It starts
// the USB thread and turns every report of the worker threads into a change
// of the dock list or of an open camera settings dialog.
//
// Every way the window goes ends the workers first: a close (confirmed, or
// one that cannot be refused, as when the session ends), its native window
// destroyed from outside, and the window deleted without a close.

#include <cstdint>
#include <memory>

#include <wx/datetime.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "supervision/Engine.h"
#include "supervision/ThreadEvents.h"

namespace platform {
class SleepInhibitor;
class WindowLossWatch;
}
class MyConfig;
class MyListPanel;
class MyStatusBar;
struct PortSlot;
enum class PortState : std::int32_t;
class wxNotebook;
class wxThreadEvent;

class MyFrame : public wxFrame {
public:
    // The workers run on `services`.
    MyFrame(const wxString& title, MyConfig* config, Services services = SystemServices());
    ~MyFrame() override;

    wxNotebook* Notebook() const { return notebook_; }
    MyListPanel* ListPanel() const { return list_; }
    MyStatusBar* StatusLine() const { return status_; }
    // Where the worker threads queue their reports to this window.
    const EventSinkPtr& Events() const { return events_; }
    // The workers; they end before the window does.
    Engine& Workers() { return *engine_; }

private:
    class OpenDialogs;

    void OnClose(wxCloseEvent& event);
    void OnQueryEndSession(wxCloseEvent& event);
    void OnEndSession(wxCloseEvent& event);
    void OnWindowLost();
    void OnThreadEvent(wxThreadEvent& event);
    void ApplyPortState(wxThreadEvent& event);
    void ApplyProgress(wxThreadEvent& event);
    void ApplyRequestResult(wxThreadEvent& event);
    void ApplyBytes(wxThreadEvent& event);
    // The cause a state event carries, whether the port needs someone, and
    // what the slot keeps of its run.
    void ApplyNote(PortSlot& slot, PortState code, const wxThreadEvent& event);
    // The status line's counts and the window's title.
    void ShowCounts();
    void ShowFreeSpace();
    // A new day begins the day's totals anew.
    void TurnOfTheDay();
    int StartUsbThread();
    // Ends the workers while a short note tells the operator why the window
    // does not go at once (no note once the window is off the display).
    void WindDownWorkers();
    // Destroys the window once no modal dialog is open on top of it.
    void DestroyAfterDialogs();

    MyConfig* config_;
    std::unique_ptr<platform::SleepInhibitor> stay_awake_;
    bool stay_awake_requested_ = false;
    EventSinkPtr events_;
    std::unique_ptr<Engine> engine_;
    wxNotebook* notebook_ = nullptr;
    MyListPanel* list_ = nullptr;
    MyStatusBar* status_ = nullptr;
    wxString title_;
    wxTimer free_space_timer_;
    wxDateTime day_;
    std::uint64_t collected_today_ = 0;
    std::uint64_t largest_today_ = 0;
    std::unique_ptr<OpenDialogs> dialogs_;
    std::unique_ptr<platform::WindowLossWatch> loss_watch_;
    bool ending_ = false;        // the workers are ending or have ended
    bool note_open_ = false;     // the wind-down note is on the screen
    bool window_lost_ = false;   // the native window was destroyed from outside
    bool destroy_pending_ = false;
};
