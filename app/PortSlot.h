#pragma once
// The window's display record of one dock port. Changed only on the main
// thread, by the main window's thread-event handler; the camera dialogs read
// it.

#include <cstdint>

#include <wx/string.h>

#include "supervision/MyMessage.h"
#include "supervision/PortState.h"

class MySettingsDialog;
class wxButton;

struct PortSlot {
    int button_id = 0;
    wxButton* button = nullptr;  // none for slots of groups that are not shown
    wxString camera_id;
    wxString user_id;
    wxString firmware;
    std::uint8_t dock_no = 0;  // 0 until an event told the slot its port
    std::uint8_t port_no = 0;
    PortState status = PortState::Empty;  // last state of the port, or IdChanged
    RequestQueue* requests = nullptr;
    MySettingsDialog* settings_dialog = nullptr;  // the open settings dialog, if any
};
