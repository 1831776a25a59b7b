#pragma once
// A request from a camera dialog to the USB thread, and its answer.

#include <cstdint>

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

using RequestQueue = wxMessageQueue<MyMessage>;
