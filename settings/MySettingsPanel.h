#pragma once
// The settings tab: the bulk camera settings (locked behind the application
// password), the save folder and how recordings are collected, version and
// open-source information, the application password, and the quit button.
// What the operator applies is saved at once; apart from the password it acts
// from the next start.

#include <array>

#include <wx/panel.h>

#include "camera/CameraSettings.h"

class MyConfig;
class wxButton;
class wxChoice;
class wxDirPickerCtrl;
class wxTextCtrl;

class MySettingsPanel : public wxPanel {
public:
    MySettingsPanel(wxWindow* parent, const wxString& title, MyConfig* config);

private:
    void OnButtonEdit(wxCommandEvent& event);
    void OnButtonRecordingFile(wxCommandEvent& event);
    void OnButtonPasswordChange(wxCommandEvent& event);
    void OnButtonExit(wxCommandEvent& event);

    void LockBulkSettings(bool lock);
    void Warn(const wxString& message, const wxString& caption);
    void Inform(const wxString& message, const wxString& caption);

    MyConfig* store_;
    bool editing_ = false;
    // By bulk position, not by the order on the screen.
    std::array<wxChoice*, kBulkPositions> bulk_{};
    wxButton* edit_ = nullptr;
    wxDirPickerCtrl* folder_ = nullptr;
    wxChoice* method_ = nullptr;
    wxChoice* same_name_ = nullptr;
    wxTextCtrl* current_password_ = nullptr;
    wxTextCtrl* new_password_ = nullptr;
    wxTextCtrl* confirm_password_ = nullptr;
};
