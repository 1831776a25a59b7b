#include "app/MyDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "app/MySettingsDialog.h"
#include "app/PortSlot.h"
#include "supervision/PortState.h"

namespace {

struct StatusText {
    PortState status;
    const wchar_t* message;
};

const wchar_t* const kReconnect = L"カメラの初期状態が不正です\nカメラを接続し直してください";

const StatusText kStatusTexts[] = {
    {PortState::FirmwareOld, L"FWの更新が必要です"},
    {PortState::IdUnreadable, L"IDを読み出せませんでした\nカメラを接続し直してください"},
    {PortState::IdUnset, L"カメラIDの設定が必要です"},
    {PortState::IdDuplicate, L"IDが重複しています"},
    {PortState::IdChanged, L"IDが変更されています"},
    {PortState::WaitDrive, L"ドライブレターの空きを待っています"},
    {PortState::Done, L"ファイル収集が完了しています"},
    {PortState::BackOther, kReconnect},
    {PortState::MscAtStart, kReconnect},
    // A collection that did not start or did not end: the log says why.
    {PortState::RunFailed, L"ファイル収集を開始できませんでした\nログを確認してください"},
    {PortState::Stopped, L"ファイル収集が中断されました\nカメラを接続し直してください"},
    {PortState::Incomplete, L"ファイル収集が完了していません\nログを確認してください"},
    {PortState::WaitDestination, L"保存先に保存できないため待っています\n保存先フォルダと空き容量を確認してください"},
};

// The message shown for a port status; empty for states without one.
wxString StatusMessage(PortState status)
{
    for (const StatusText& entry : kStatusTexts)
        if (entry.status == status)
            return entry.message;
    return wxString();
}

// Whether the camera settings dialog may be opened in a port status.
bool CanEditSettings(PortState status)
{
    return status == PortState::IdUnset || status == PortState::IdChanged || status == PortState::Done;
}

}  // namespace

MyDialog::MyDialog(wxWindow* parent, PortSlot& slot, RequestQueue* queue)
    : wxDialog(parent, wxID_ANY, L"カメラ基本情報", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      slot_(slot),
      queue_(queue)
{
    auto* grid = new wxGridSizer(3, 2, 0, 0);
    grid->Add(new wxStaticText(this, wxID_ANY, L"カメラID"));
    camera_id_ = new wxStaticText(this, wxID_ANY, slot_.camera_id);
    grid->Add(camera_id_);
    grid->Add(new wxStaticText(this, wxID_ANY, L"ユーザーID"));
    user_id_ = new wxStaticText(this, wxID_ANY, slot_.user_id);
    grid->Add(user_id_);
    grid->Add(new wxStaticText(this, wxID_ANY, L"FWバージョン"));
    grid->Add(new wxStaticText(this, wxID_ANY, slot_.firmware));

    message_ = new wxStaticText(this, wxID_ANY, StatusMessage(slot_.status), wxDefaultPosition, wxDefaultSize,
                                wxALIGN_CENTRE_HORIZONTAL);

    auto* settings = new wxButton(this, wxID_OK, L"設定");
    settings->Enable(CanEditSettings(slot_.status));
    auto* close = new wxButton(this, wxID_CANCEL, L"閉じる");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(settings);
    buttons->Add(close);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 1, wxEXPAND | wxALL, 10);
    column->Add(message_, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    column->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 10);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(column);
    Centre(wxBOTH);

    // Handled here, so that "設定" does not end the dialog.
    settings->Bind(wxEVT_BUTTON, &MyDialog::OnButtonSettings, this);
}

void MyDialog::OnButtonSettings(wxCommandEvent&)
{
    {
        MySettingsDialog dialog(this, slot_, queue_);
        dialog.ShowModal();
    }
    camera_id_->SetLabel(slot_.camera_id);
    user_id_->SetLabel(slot_.user_id);
    if (slot_.status == PortState::IdChanged)
        message_->SetLabel(StatusMessage(PortState::IdChanged));
    GetSizer()->SetSizeHints(this);
    Layout();
}
