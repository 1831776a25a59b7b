#pragma once
// The dock list: one group of eight port buttons per docking station, laid
// out as the ports sit on the dock. The main window keeps the buttons
// current; a click opens the camera information dialog.

#include <array>

#include <wx/panel.h>

#include "app/PortSlot.h"
#include "supervision/MyMessage.h"

class MyConfig;

// Grid position (0..3 top row, 4..7 bottom row) of each port 1..8.
inline constexpr std::array<int, 8> PortGridOrder = {3, 7, 2, 6, 1, 5, 0, 4};

class MyListPanel : public wxPanel {
public:
    static constexpr int kMaxDocks = 4;

    MyListPanel(wxWindow* parent, int docks, MyConfig* config, RequestQueue* requests);

    // The slot of a port, or null when the dock has no group on the panel.
    PortSlot* FindSlot(int dock_no, int port_no);

    int Docks() const { return docks_; }

private:
    void OnButton(wxCommandEvent& event);

    MyConfig* config_;
    RequestQueue* requests_;
    int docks_;
    std::array<std::array<PortSlot, 8>, kMaxDocks> slots_{};
};
