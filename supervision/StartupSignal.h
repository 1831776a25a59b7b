#pragma once
// Raised once by the USB thread when its first look at the bus is over; the
// window waits for it. A raise before the wait is not lost. It carries the
// number of docking stations found: the thread is detached and may already
// be gone (and its object with it) when the window wakes up.

#include <condition_variable>
#include <mutex>

class StartupSignal {
public:
    void Raise(int stations)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            raised_ = true;
            stations_ = stations;
        }
        condition_.notify_all();
    }

    // Waits for the raise; the number of stations.
    int Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return raised_; });
        return stations_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool raised_ = false;
    int stations_ = 0;
};
