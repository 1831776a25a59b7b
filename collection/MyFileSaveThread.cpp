#include "collection/MyFileSaveThread.h"

#include "supervision/PortTable.h"

MyFileSaveThread::MyFileSaveThread(PortRecord& record, EventSinkPtr events)
    : wxThread(wxTHREAD_JOINABLE), record_(record), events_(std::move(events))
{
}

MyFileSaveThread::~MyFileSaveThread() = default;

void MyFileSaveThread::StopAndWait()
{
    // Only for a thread that was started: a joinable thread is always
    // joined, also when it has already finished.
    RequestStop();
    Wait();
}

wxThread::ExitCode MyFileSaveThread::Entry()
{
    // The collection run itself comes with the volume scanner.
    (void)record_;
    return nullptr;
}
