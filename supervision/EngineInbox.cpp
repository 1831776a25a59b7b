/*
 * Passes news from any thread to the loop in posting order, under one mutex, with a condition
 * variable that cuts the loop's wait short.
 */
#include "supervision/EngineInbox.h"

#include <utility>

void EngineInbox::Post(PortNews news)
{
    {
        std::lock_guard lock(mutex_);
        news_.push_back(std::move(news));
    }
    arrived_.notify_all();
}

void EngineInbox::Wake()
{
    {
        std::lock_guard lock(mutex_);
        // Stays set until Take, so a wake made before the loop waits is not lost.
        woken_ = true;
    }
    arrived_.notify_all();
}

std::deque<PortNews> EngineInbox::Take()
{
    std::lock_guard lock(mutex_);
    woken_ = false;
    return std::exchange(news_, {});
}

bool EngineInbox::WaitFor(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, duration, [this] { return woken_ || !news_.empty(); });
}
