#pragma once
// A request from a camera dialog to the USB thread, and its answer.

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include <wx/msgqueue.h>
#include <wx/string.h>

struct MyMessage {
    enum Request : std::int32_t { SetIds = 1, ChangePassword = 2 };
    enum Result : std::int32_t { Pending = 0, Done = 1, Failed = 2, NoRecord = 3, UnknownRequest = 4 };

    std::uint8_t dock_no = 0;
    std::uint8_t port_no = 0;
    std::int32_t request = 0;
    std::int32_t result = Pending;
    // SetIds: camera ID, user ID. ChangePassword: current and new password.
    wxString text[4];
};

// The window's requests to the USB thread, first in, first out. The thread
// may ask to be woken when one is posted.
class RequestQueue {
public:
    wxMessageQueueError Post(const MyMessage& message)
    {
        const wxMessageQueueError posted = queue_.Post(message);
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            wake = wake_;
        }
        if (wake)
            wake();
        return posted;
    }
    wxMessageQueueError ReceiveTimeout(long timeout, MyMessage& message) { return queue_.ReceiveTimeout(timeout, message); }
    wxMessageQueueError Receive(MyMessage& message) { return queue_.Receive(message); }
    // Called after every Post from now on; empty to stop.
    void WakeOnPost(std::function<void()> wake)
    {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

private:
    wxMessageQueue<MyMessage> queue_;
    std::mutex mutex_;
    std::function<void()> wake_;
};
