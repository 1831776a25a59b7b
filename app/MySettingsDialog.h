#pragma once
// The camera settings dialog: sets a camera's camera ID and user ID, or
// changes its password. Each request goes to the USB thread on the request
// queue; the answer comes back through the main window, which calls the
// public operations below while the dialog is open for the port.

#include <wx/dialog.h>
#include <wx/weakref.h>

#include "supervision/MyMessage.h"

struct PortSlot;
class MyResultDialog;
class wxButton;
class wxTextCtrl;

class MySettingsDialog : public wxDialog {
public:
    // Enters itself as the slot's open settings dialog until it closes.
    MySettingsDialog(wxWindow* parent, PortSlot& slot, RequestQueue* queue);
    ~MySettingsDialog() override;

    // Both leave the slot at once: an answer that arrives afterwards only
    // updates the slot.
    void EndModal(int code) override;
    bool Destroy() override;

    // Enables or disables all seven controls: both ID fields, both password
    // fields, both "設定" buttons and "閉じる".
    void EnableControls(bool enable);
    void ClearPasswordFields();
    // Shows the answer in the result window of the latest request. When there
    // is none (the answer is for a request of an earlier dialog of the port)
    // or the operator has closed it, a new result window shows it.
    void ShowResult(const wxString& text);

private:
    void OnButtonSetIds(wxCommandEvent& event);
    void OnButtonChangePassword(wxCommandEvent& event);
    void Refuse(const wxString& message);
    void LeaveSlot();
    void Post(MyMessage::Request request, const wxString& first, const wxString& second);

    PortSlot& slot_;
    RequestQueue* queue_;
    wxTextCtrl* camera_id_ = nullptr;
    wxTextCtrl* user_id_ = nullptr;
    wxButton* set_ids_ = nullptr;
    wxTextCtrl* old_password_ = nullptr;
    wxTextCtrl* new_password_ = nullptr;
    wxButton* change_password_ = nullptr;
    wxButton* close_ = nullptr;
    // The result window of the latest request; the operator may have closed
    // it already.
    wxWeakRef<MyResultDialog> result_;
};
