#pragma once
// Collects the recordings of one docked camera in mass-storage mode. Created
// idle together with the camera's port record, started by the volume scanner
// once the camera's drive is known, and stopped (then waited for) when the
// camera leaves.

#include <atomic>

#include <wx/thread.h>

#include "supervision/ThreadEvents.h"

struct PortRecord;

class MyFileSaveThread : public wxThread {
public:
    MyFileSaveThread(PortRecord& record, EventSinkPtr events);
    ~MyFileSaveThread() override;

    // Asks the run to end after the file in hand.
    void RequestStop() { stop_ = true; }
    bool StopRequested() const { return stop_; }
    // Asks a started run to end and waits until the thread has finished.
    void StopAndWait();

protected:
    ExitCode Entry() override;

private:
    PortRecord& record_;
    EventSinkPtr events_;
    std::atomic<bool> stop_{false};
};
