#pragma once
// Stands where the USB thread stands in tests of the volume scanner and the
// collections without it: commits what they say, as the USB thread does,
// from a thread of its own.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "logging/Logging.h"
#include "supervision/PortDesk.h"
#include "supervision/SharedPorts.h"

class NewsDesk {
public:
    explicit NewsDesk(SharedPorts& ports) : ports_(ports), desk_(ports), thread_([this] { Run(); }) {}
    ~NewsDesk()
    {
        ending_ = true;
        ports_.inbox.Wake();
        thread_.join();
    }
    NewsDesk(const NewsDesk&) = delete;
    NewsDesk& operator=(const NewsDesk&) = delete;

    // Nothing is committed while the lock returned is held: what is said
    // meanwhile waits in the inbox, as it does while the USB thread is busy.
    std::unique_lock<std::mutex> Hold() { return std::unique_lock(mutex_); }

    // Commits what has been said until now before it returns.
    void Settle()
    {
        std::lock_guard lock(mutex_);
        desk_.TakeNews();
    }

private:
    void Run()
    {
        // As the USB thread: its log lines go where the workers' go, and
        // its first line makes wxWidgets' record of the thread under the
        // same lock as theirs.
        ThreadLogging logging;
        while (!ending_) {
            ports_.inbox.WaitFor(std::chrono::milliseconds(20));
            std::lock_guard lock(mutex_);
            desk_.TakeNews();
            desk_.ReapEndedRuns();
        }
    }

    SharedPorts& ports_;
    PortDesk desk_;
    std::mutex mutex_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};
