#pragma once
// The camera information dialog of one dock port: the camera's IDs, firmware
// version and a status message; for a few states it opens the camera settings
// dialog.

#include <wx/dialog.h>

#include "supervision/MyMessage.h"

struct PortSlot;
class wxStaticText;

class MyDialog : public wxDialog {
public:
    MyDialog(wxWindow* parent, PortSlot& slot, RequestQueue* queue);

private:
    void OnButtonSettings(wxCommandEvent& event);

    PortSlot& slot_;
    RequestQueue* queue_;
    wxStaticText* camera_id_ = nullptr;
    wxStaticText* user_id_ = nullptr;
    wxStaticText* message_ = nullptr;
};
