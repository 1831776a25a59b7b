#pragma once
// What the worker threads share: the engine's services, the port table with
// its lock, the turn that lets one camera at a time change mode, the
// engine's inbox, the way to the window, and the signals that wind the
// workers down. The engine owns one;
// every worker holds a reference to it and is joined before it goes.
//
// Only the thread that writes the port table (the USB thread; once it has
// ended, the engine's closing thread) commits to it and keeps the turn; the
// scanner and the collections tell it what happened through the inbox. The
// table lock guards taking a snapshot and committing a result, never a USB
// transfer, a SCSI command, a sleep, a join, a log line or a thread start;
// no other lock is held across any of these.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "logging/Logging.h"
#include "supervision/CollectionRun.h"
#include "supervision/EngineInbox.h"
#include "supervision/ModeSwitchTurn.h"
#include "supervision/PortTable.h"
#include "supervision/SaveRoot.h"
#include "supervision/ThreadEvents.h"
#include "supervision/WorkerPorts.h"

// Set once when the application ends; workers that wait between rounds wake
// up at once.
class StopSignal {
public:
    explicit StopSignal(EngineInbox* also_wake = nullptr) : also_wake_(also_wake) {}
    void Raise()
    {
        {
            std::lock_guard lock(mutex_);
            raised_ = true;
        }
        condition_.notify_all();
        if (also_wake_)
            also_wake_->Wake();
    }
    bool Raised() const
    {
        std::lock_guard lock(mutex_);
        return raised_;
    }
    // Lowers it again (tests that start workers anew).
    void Reset()
    {
        std::lock_guard lock(mutex_);
        raised_ = false;
    }
    // Waits for the duration or the raise; true when raised.
    bool WaitFor(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, duration, [this] { return raised_; });
    }

private:
    EngineInbox* also_wake_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool raised_ = false;
};

struct SharedPorts final : ScannerPorts, CollectionPorts {
    // Made on the main thread before the workers that share it start.
    SharedPorts(EventSinkPtr sink, Services given) : services(std::move(given)), events(std::move(sink))
    {
        PrepareThreadLogging();
    }
    SharedPorts(const SharedPorts&) = delete;
    SharedPorts& operator=(const SharedPorts&) = delete;

    // What the scanner sees.
    std::vector<PortView> Ports() override;
    void Tell(PortNews news) override { inbox.Post(std::move(news)); }
    bool WaitOrEnd(std::chrono::milliseconds duration) override { return stop.WaitFor(duration); }
    bool Ending() override { return stop.Raised(); }
    // What a collection sees.
    void Progress(PortAddress address, const wxString& text) override { PostProgress(*events, address, text); }
    void Bytes(PortAddress address, const ByteProgress& bytes) override { PostBytes(*events, address, bytes); }
    const SaveRootWatch* SaveRoot() override { return save_root.get(); }
    const Services& Provided() override { return services; }

    // The clock, the timing table and the device services every worker
    // runs on (set when the engine is made; tests choose their timings here
    // before they start a worker).
    Services services;

    PortTable table;            // guarded by PortTableLock, but for each record's state
    std::mutex PortTableLock;
    // One camera at a time changes mode; only the thread that writes the
    // port table (the USB thread, at the end the engine's closing thread)
    // touches it.
    ModeSwitchTurn turn;
    EventSinkPtr events;
    CollectionFactory make_collection;
    // The save folder's root as the engine watches it; none where nobody
    // watches (the root is then taken as there).
    std::shared_ptr<SaveRootWatch> save_root;
    bool SaveRootThere() const { return !save_root || save_root->There(); }
    // No new camera is checked or switched and no collection started.
    std::atomic<bool> intake_closed{false};
    // What the scanner and the collections tell the USB thread, the one
    // writer of the port table.
    EngineInbox inbox;
    // The USB thread and the volume scanner end.
    StopSignal stop{&inbox};
    // Collections of records that have gone, asked to stop and not ended
    // yet: nobody waits for them while they run; they are joined once they
    // have ended, or at the end.
    std::mutex ending_mutex;
    std::vector<std::shared_ptr<CollectionRun>> ending;
};
