#pragma once
// Raised once by the USB thread when its first look at the bus is over; the
// window waits for it. A raise before the wait is not lost.

#include <condition_variable>
#include <mutex>

class StartupSignal {
public:
    void Raise()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            raised_ = true;
        }
        condition_.notify_all();
    }

    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool raised_ = false;
};
