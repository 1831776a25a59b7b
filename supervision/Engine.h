#pragma once
// The owner of the workers: the port table and its locks, the request queue,
// the start-up signal, the USB thread, the volume scanner and, through the
// port records, every collection. The window talks to it only through the
// request queue and hears from it only through events.
//
// The engine ends before the toolkit does: Shutdown() closes the intake (no
// camera is checked or switched and no collection starts any more), lets each
// running collection end after the file in hand and send its camera back to
// simple mode, then stops and joins every thread. Nothing is left to exit
// handlers.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <wx/thread.h>

#include "camera/CameraSettings.h"
#include "camera/Services.h"
#include "supervision/CollectionRun.h"
#include "supervision/MyMessage.h"
#include "supervision/SharedPorts.h"
#include "supervision/StartupSignal.h"
#include "supervision/ThreadEvents.h"

class MyUsbThread;

class Engine {
public:
    // Events go to `events`; `make_collection` makes the idle collection of
    // every camera docked in simple mode; every worker runs on `services`.
    Engine(EventSinkPtr events, CollectionFactory make_collection, Services services = SystemServices());
    // Shuts down if that has not happened yet.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Starts watching the save folder's root (SaveFolder), then the USB
    // thread, and waits until it has counted the docking stations: their
    // number, or an empty optional when the thread could not be started.
    std::optional<int> StartUsb(const BulkValues& bulk_values);
    // Takes the volume scanner (built on Ports()) and starts it; false when
    // it cannot be started.
    bool StartScanner(std::unique_ptr<wxThread> scanner);

    SharedPorts& Ports() { return *ports_; }
    // Runs the shutdown left behind because they did not end in time (they
    // are stuck in their I/O); tests wait for them once they let them go.
    std::vector<std::shared_ptr<CollectionRun>> LeftBehind() const;
    RequestQueue& Requests() { return requests_; }

    // Starts the shutdown on a thread of its own and returns at once.
    void BeginShutdown();
    // True once every thread has ended (the shutdown is then quick).
    bool ShutdownDone() const;
    // Waits up to the duration for the end of a begun shutdown; true when
    // every thread has ended.
    bool WaitForShutdown(std::chrono::milliseconds duration);
    // Shuts down and returns when every thread has been joined.
    void Shutdown();

private:
    void WindDown();

    // On the heap: when runs are left behind at the end, what they use is
    // left to them (it goes with the process).
    std::unique_ptr<SharedPorts> owned_ports_;
    SharedPorts* ports_;
    const TimingTable& timing_;
    std::vector<std::shared_ptr<CollectionRun>> left_behind_;
    RequestQueue requests_;
    StartupSignal startup_;
    std::unique_ptr<MyUsbThread> usb_;
    std::unique_ptr<wxThread> scanner_;
    std::thread root_watcher_;
    std::thread closer_;
    mutable std::mutex done_mutex_;
    std::condition_variable done_condition_;
    bool done_ = false;
};
