/*
 * Asks for a folder with a path field and a browse button, and returns the entered text without
 * judging it. MyApp::EnsureSaveFolder shows it modally, reads GetPath after "設定" and checks the
 * folder itself.
 */
#include "app/MySaveFolderDialog.h"

#include <wx/button.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "settings/AppInfo.h"

MySaveFolderDialog::MySaveFolderDialog(const wxString& hint)
    : wxDialog(nullptr, wxID_ANY, AppTitle, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE)
{
    auto* prompt = new wxStaticText(this, wxID_ANY, L"録画ファイルの保存先を設定してください");
    // The field starts empty, even when a configured folder was the reason for asking.
    // wxDIRP_USE_TEXTCTRL provides the text field that GetPath reads.
    picker_ = new wxDirPickerCtrl(this, wxID_ANY, wxEmptyString, L"フォルダーの選択",
                                  wxDefaultPosition, wxDefaultSize,
                                  wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST);
    // The browse button carries the dialog's own label.
    if (wxWindow* browse = picker_->GetPickerCtrl())
        browse->SetLabel(L"開く");
    auto* line = new wxStaticLine(this, wxID_ANY);

    auto* buttons = new wxStdDialogButtonSizer();
    auto* ok = new wxButton(this, wxID_OK, L"設定");
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, L"キャンセル"));
    // Has to follow the last AddButton: it puts the buttons into the platform's usual order.
    buttons->Realize();

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(prompt, 0, wxEXPAND | wxALL, 10);
    if (!hint.empty()) {
        auto* why = new wxStaticText(this, wxID_ANY, hint);
        // Wrapped before the dialog is fitted, so that a long hint adds height instead of width.
        why->Wrap(FromDIP(480));
        column->Add(why, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    }
    column->Add(picker_, 1, wxEXPAND | wxALL, 10);
    column->Add(line, 0, wxEXPAND | wxALL, 10);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(column);
    Centre(wxBOTH);
}

wxString MySaveFolderDialog::GetPath() const
{
    // The text field, not the picker's last validated path: the operator may
    // have typed a folder that does not exist, and the caller says so.
    if (wxTextCtrl* field = picker_->GetTextCtrl())
        return field->GetValue();
    // Reached only if the picker has no text field.
    return picker_->GetPath();
}
