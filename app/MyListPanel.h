#pragma once
// The dock list: one group of eight port buttons per docking station, laid
// out as the ports sit on the dock. The main window keeps the buttons
// current; a click opens the camera information dialog. The groups grow with
// the page; each button sits in a frame that turns to the warning colour
// when its port needs someone, with a thin bar under it for a run's bytes.

#include <array>

#include <wx/panel.h>

#include "app/PortSlot.h"
#include "supervision/MyMessage.h"

class MyConfig;

// Grid position (0..3 top row, 4..7 bottom row) of each port 1..8.
inline constexpr std::array<int, 8> PortGridOrder = {3, 7, 2, 6, 1, 5, 0, 4};

// What the ports of the list are doing.
struct StationCounts {
    int docked = 0;      // a camera at the port
    int collecting = 0;  // its recordings being collected
    int done = 0;        // collected and back in simple mode
    int attention = 0;   // the port needs someone
};

class MyListPanel : public wxPanel {
public:
    static constexpr int kMaxDocks = 4;

    MyListPanel(wxWindow* parent, int docks, MyConfig* config, RequestQueue* requests);

    // The slot of a port, or null when the dock has no group on the panel.
    PortSlot* FindSlot(int dock_no, int port_no);

    int Docks() const { return docks_; }

    // Shows the slot as its fields say: the state's label, then the cause
    // and the action of a hold, or the run's share and time left, folded to
    // the button's width; the frame and the progress bar.
    void Render(PortSlot& slot);

    StationCounts Counts() const;

private:
    void OnButton(wxCommandEvent& event);

    MyConfig* config_;
    RequestQueue* requests_;
    int docks_;
    std::array<std::array<PortSlot, 8>, kMaxDocks> slots_{};
};
