#pragma once
// The window's display record of one dock port. Changed only on the main
// thread, by the main window's thread-event handler; the camera dialogs read
// it.

#include <cstdint>
#include <optional>

#include <wx/string.h>

#include "supervision/MyMessage.h"
#include "supervision/PortCauses.h"
#include "supervision/PortState.h"
#include "supervision/ThreadEvents.h"

class MySettingsDialog;
class wxButton;
class wxGauge;
class wxPanel;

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

    // What the dock list shows besides the label of the state.
    wxPanel* frame = nullptr;    // around the button: the warning colour when the port needs someone
    wxGauge* gauge = nullptr;    // the run's share of bytes, while it collects
    wxString label;              // the state's label, as the button shows it first
    PortNote note;               // the cause of the hold or the end, if any
    std::optional<ByteProgress> bytes;  // the run's bytes, while it collects
    wxString last_run;           // "done/total" of the last run that ended
    bool attention = false;      // the port needs someone
};
