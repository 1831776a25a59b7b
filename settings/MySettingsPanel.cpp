#include "settings/MySettingsPanel.h"

#include <libusb.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filefn.h>
#include <wx/filepicker.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include "settings/AppInfo.h"
#include "settings/InputRules.h"
#include "settings/MyConfig.h"
#include "settings/SaveFolderText.h"
#include "platform/PathText.h"
#include "platform/System.h"

namespace {

const wchar_t* const kBulkTitle = L"一括設定";
const wchar_t* const kRecordingTitle = L"録画ファイル";
const wchar_t* const kPasswordTitle = L"パスワード変更";
const wchar_t* const kRestartNeeded = L"設定しました\n反映にはアプリケーションの再起動が必要です";
const wchar_t* const kNotSaved = L"設定を保存できませんでした";
const wchar_t* const kWrongPassword = L"パスワードが間違っています";

const wchar_t* const kCopy = L"コピー";
const wchar_t* const kMove = L"移動";
const wchar_t* const kSkip = L"スキップ";
const wchar_t* const kOverwrite = L"上書き";

constexpr size_t kMinPasswordLength = 6;

// One row of the bulk-settings group, top to bottom. The entries are the
// camera's labels for the setting at that position; the image quality offers
// only its first three.
struct BulkRow {
    const wchar_t* label;
    // Index into kCameraSettings, the parsed bulk values and bulk_, and so the item's place in the
    // comma-separated setting.
    int position;
    size_t entries;  // 0: all of the camera's labels
};

// Screen order differs from storage order: コーデック is the third row but position 9, so it becomes
// the tenth number of the setting. Each position from 0 to 10 must occur exactly once, because
// bulk_ is filled only through these rows and LockBulkSettings and OnButtonEdit dereference every
// slot. The assertion below compares the count only, so it does not catch a repeated position.
const BulkRow kBulkRows[] = {
    {L"解像度", 0, 0},   {L"画質", 1, 3},       {L"コーデック", 9, 0}, {L"録画分割時間", 2, 0},
    {L"ループ録画", 3, 0}, {L"赤外線", 4, 0},     {L"手振れ補正", 5, 0}, {L"歪み補正", 6, 0},
    {L"音量", 10, 0},     {L"GPS", 7, 0},        {L"Wi-Fi", 8, 0},
};
static_assert(std::size(kBulkRows) == kBulkPositions);

wxArrayString BulkEntries(const BulkRow& row)
{
    const auto& labels = kCameraSettings[static_cast<size_t>(row.position)].labels;
    // The min keeps the loop inside labels should a row ask for more entries than there are.
    // Cutting only at the end leaves the remaining indices unchanged, so a selection index still
    // is the camera's index.
    const size_t count = row.entries ? std::min(row.entries, labels.size()) : labels.size();
    wxArrayString entries;
    for (size_t i = 0; i < count; ++i)
        entries.Add(labels[i]);
    return entries;
}

// Gives the version of the libusb library in use at run time, not of the header. The struct
// belongs to libusb and must not be freed.
wxString UsbLibraryVersion()
{
    const libusb_version* v = libusb_get_version();
    return wxString::Format("%d.%d.%d.%d", v->major, v->minor, v->micro, v->nano);
}

wxString ToolkitVersion()
{
    const wxVersionInfo v = wxGetLibraryVersionInfo();
    return wxString::Format("%d.%d.%d.%d", v.GetMajor(), v.GetMinor(), v.GetMicro(), v.GetRevision());
}

// Fills two cells, which make one row only in a two-column grid. The control must already be a
// child of the box.
void AddLabelled(wxFlexGridSizer* grid, wxWindow* box, const wxString& label, wxWindow* control)
{
    grid->Add(new wxStaticText(box, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(control, 1, wxEXPAND);
}

}  // namespace

MySettingsPanel::MySettingsPanel(wxWindow* parent, const wxString& title, MyConfig* config)
    : wxPanel(parent, wxID_ANY), store_(config)
{
    const wxString bulk_settings = store_->bulk_settings;
    const wxString save_folder = store_->save_folder;

    // Bulk settings: locked until the application password is given.
    auto* bulk_group = new wxStaticBoxSizer(wxVERTICAL, this, kBulkTitle);
    wxStaticBox* bulk_box = bulk_group->GetStaticBox();
    auto* bulk_grid = new wxFlexGridSizer(2, 0, 0);
    bulk_grid->AddGrowableCol(1, 1);
    const BulkValues stored = ParseBulkSettings(bulk_settings);
    for (const BulkRow& row : kBulkRows) {
        const auto position = static_cast<size_t>(row.position);
        auto* choice = new wxChoice(bulk_box, wxID_ANY, wxDefaultPosition, wxDefaultSize, BulkEntries(row));
        // An index outside the list, or no item at all, selects nothing.
        const std::optional<int>& index = stored[position];
        const bool valid = index && *index >= 0 && static_cast<unsigned>(*index) < choice->GetCount();
        choice->SetSelection(valid ? *index : wxNOT_FOUND);
        bulk_[position] = choice;
        AddLabelled(bulk_grid, bulk_box, row.label, choice);
    }
    edit_ = new wxButton(bulk_box, wxID_ANY, L"編集");
    bulk_group->Add(bulk_grid, 0, wxEXPAND);
    bulk_group->Add(new wxStaticLine(bulk_box, wxID_ANY), 0, wxEXPAND | wxALL, 5);
    bulk_group->Add(edit_, 0, wxALIGN_RIGHT);
    LockBulkSettings(true);

    // Recording files: not locked.
    auto* recording_group = new wxStaticBoxSizer(wxVERTICAL, this, kRecordingTitle);
    wxStaticBox* recording_box = recording_group->GetStaticBox();
    folder_ = new wxDirPickerCtrl(recording_box, wxID_ANY, save_folder, L"フォルダーの選択", wxDefaultPosition,
                                  wxDefaultSize, wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST);
    if (wxWindow* browse = folder_->GetPickerCtrl())
        browse->SetLabel(L"開く");
    method_ = new wxChoice(recording_box, wxID_ANY);
    method_->Append(kCopy);
    method_->Append(kMove);
    method_->SetSelection(store_->save_method == SaveMethod::Copy ? 0 : 1);
    same_name_ = new wxChoice(recording_box, wxID_ANY);
    same_name_->Append(kSkip);
    same_name_->Append(kOverwrite);
    same_name_->SetSelection(store_->same_name_policy == SameNamePolicy::Skip ? 0 : 1);
    auto* recording_set = new wxButton(recording_box, wxID_ANY, L"設定");
    auto* recording_grid = new wxFlexGridSizer(2, 0, 0);
    recording_grid->AddGrowableCol(1, 1);
    AddLabelled(recording_grid, recording_box, L"保存先フォルダ", folder_);
    AddLabelled(recording_grid, recording_box, L"保存方法", method_);
    AddLabelled(recording_grid, recording_box, L"同一ファイル名の扱い", same_name_);
    recording_group->Add(recording_grid, 0, wxEXPAND);
    recording_group->Add(new wxStaticLine(recording_box, wxID_ANY), 0, wxEXPAND | wxALL, 5);
    recording_group->Add(recording_set, 0, wxALIGN_RIGHT);

    // Application: version, open-source libraries, password, quit.
    auto* app_group = new wxStaticBoxSizer(wxVERTICAL, this, L"アプリケーション");
    wxStaticBox* app_box = app_group->GetStaticBox();

    auto* version_group = new wxStaticBoxSizer(wxVERTICAL, app_box, L"バージョン情報");
    wxStaticBox* version_box = version_group->GetStaticBox();
    auto* version_grid = new wxFlexGridSizer(2, 0, 0);
    version_grid->AddGrowableCol(0, 1);
    version_grid->AddGrowableCol(1, 1);
    for (const wxString& text : {title, wxString(AppVersion), wxString("Copyright (C) Tesrin. All rights reserved."),
                                 wxString()})
        version_grid->Add(new wxStaticText(version_box, wxID_ANY, text));
    version_group->Add(version_grid, 0, wxEXPAND);

    auto* oss_group = new wxStaticBoxSizer(wxVERTICAL, app_box, L"OSS情報");
    wxStaticBox* oss_box = oss_group->GetStaticBox();
    auto* oss_grid = new wxFlexGridSizer(3, 0, 0);
    for (int column = 0; column < 3; ++column)
        oss_grid->AddGrowableCol(column, 1);
    for (const wxString& text : {wxString("libusb"), UsbLibraryVersion(), wxString("LGPL-2.1 license"),
                                 wxString("wxWidgets"), ToolkitVersion(), wxString("wxWindows Library Licence")})
        oss_grid->Add(new wxStaticText(oss_box, wxID_ANY, text));
    oss_group->Add(oss_grid, 0, wxEXPAND);

    auto* password_group = new wxStaticBoxSizer(wxVERTICAL, app_box, kPasswordTitle);
    wxStaticBox* password_box = password_group->GetStaticBox();
    const auto masked = [password_box] {
        return new wxTextCtrl(password_box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_PASSWORD);
    };
    current_password_ = masked();
    new_password_ = masked();
    confirm_password_ = masked();
    auto* change = new wxButton(password_box, wxID_ANY, L"変更");
    auto* password_grid = new wxFlexGridSizer(2, 0, 0);
    password_grid->AddGrowableCol(1, 1);
    AddLabelled(password_grid, password_box, L"現在のパスワード", current_password_);
    AddLabelled(password_grid, password_box, L"新しいパスワード（半角英数字6文字以上）", new_password_);
    AddLabelled(password_grid, password_box, L"新しいパスワード（確認用）", confirm_password_);
    password_group->Add(password_grid, 0, wxEXPAND);
    password_group->Add(new wxStaticLine(password_box, wxID_ANY), 0, wxEXPAND | wxALL, 5);
    password_group->Add(change, 0, wxALIGN_RIGHT);

    auto* exit_group = new wxStaticBoxSizer(wxVERTICAL, app_box, wxEmptyString);
    auto* exit = new wxButton(exit_group->GetStaticBox(), wxID_ANY, L"アプリケーション終了");
    exit_group->Add(exit, 0, wxALIGN_RIGHT);

    for (wxSizer* box : std::initializer_list<wxSizer*>{version_group, oss_group, password_group, exit_group})
        app_group->Add(box, 0, wxEXPAND | wxALL, 1);

    edit_->Bind(wxEVT_BUTTON, &MySettingsPanel::OnButtonEdit, this);
    recording_set->Bind(wxEVT_BUTTON, &MySettingsPanel::OnButtonRecordingFile, this);
    change->Bind(wxEVT_BUTTON, &MySettingsPanel::OnButtonPasswordChange, this);
    exit->Bind(wxEVT_BUTTON, &MySettingsPanel::OnButtonExit, this);

    // The bulk settings alone fill the left column; the recording files go
    // above the application's box on the right, so that neither column
    // runs into the window's bottom edge.
    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(bulk_group, 0, wxEXPAND | wxALL, 1);
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(recording_group, 0, wxEXPAND | wxALL, 1);
    right->Add(app_group, 0, wxEXPAND | wxALL, 1);
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    columns->Add(left, 1, wxEXPAND | wxALL, 1);
    columns->Add(right, 1, wxEXPAND | wxALL, 1);
    SetSizer(columns);
}

// Switches the lists and the button together. editing_ decides what the next press does, so it
// must change along with the label: 編集 asks for the password, 設定 applies.
void MySettingsPanel::LockBulkSettings(bool lock)
{
    editing_ = !lock;
    for (wxChoice* choice : bulk_)
        choice->Enable(!lock);
    edit_->SetLabel(lock ? L"編集" : L"設定");
}

void MySettingsPanel::Warn(const wxString& message, const wxString& caption)
{
    wxMessageDialog box(this, message, caption, wxOK | wxICON_WARNING);
    box.ShowModal();
}

void MySettingsPanel::Inform(const wxString& message, const wxString& caption)
{
    wxMessageDialog box(this, message, caption, wxOK | wxICON_INFORMATION);
    box.ShowModal();
}

// One button serves both steps. While locked, a press asks for the password, and the right answer
// only unlocks the lists; the next press saves them and locks again. A cancelled prompt or a wrong
// password leaves the group locked.
void MySettingsPanel::OnButtonEdit(wxCommandEvent&)
{
    if (!editing_) {
        wxPasswordEntryDialog prompt(this, L"編集にはパスワードの入力が必要です", kBulkTitle, wxEmptyString);
        if (prompt.ShowModal() != wxID_OK)
            return;
        if (!store_->CheckPassword(prompt.GetValue())) {
            Warn(kWrongPassword, kBulkTitle);
            return;
        }
        LockBulkSettings(false);
        return;
    }

    // Applying always saves, changed or not; a choice without a selection
    // gives -1.
    wxString bulk_settings;
    // Runs over positions, not screen rows, so the numbers come out in storage order. Selections
    // 4, 2 and 6 at the first three positions start the text as "4,2,6"; with nothing selected at
    // the second it starts as "4,-1,6".
    for (size_t position = 0; position < bulk_.size(); ++position) {
        if (position)
            bulk_settings += ",";
        bulk_settings += wxString::Format("%d", bulk_[position]->GetSelection());
    }
    // Kept for the failure path. Without the restore, a later Save from another group would store
    // settings that the operator was told were not saved.
    const wxString previous = store_->bulk_settings;
    store_->bulk_settings = bulk_settings;
    if (!store_->Save()) {
        // Not stored, not taken: the group stays open for another try.
        store_->bulk_settings = previous;
        wxLogMessage(kNotSaved);
        return Warn(kNotSaved, kBulkTitle);
    }
    LockBulkSettings(true);
    wxLogMessage(L"一括設定を編集しました");
    Inform(kRestartNeeded, kBulkTitle);
}

// Checks the folder before touching the store, so a refused one changes nothing. The two lists
// need no check, as the constructor selects an entry in each.
void MySettingsPanel::OnButtonRecordingFile(wxCommandEvent&)
{
    // The field, so that a typed path counts like a chosen one.
    const wxTextCtrl* field = folder_->GetTextCtrl();
    const wxString folder = field ? field->GetValue() : folder_->GetPath();
    if (folder.empty()) {
        Warn(L"保存先フォルダが未入力です", kRecordingTitle);
        return;
    }
    if (!platform::IsDirectory(PathFromText(folder))) {
        Warn(MissingSaveFolderText(folder), kRecordingTitle);
        return;
    }
    // All three fields go into one Save and are put back together, so a failure cannot leave the
    // new method paired with the old folder.
    const wxString previous_folder = store_->save_folder;
    const SaveMethod previous_method = store_->save_method;
    const SameNamePolicy previous_same_name = store_->same_name_policy;
    store_->save_folder = folder;
    store_->save_method = method_->GetSelection() == 0 ? SaveMethod::Copy : SaveMethod::Move;
    store_->same_name_policy = same_name_->GetSelection() == 0 ? SameNamePolicy::Skip : SameNamePolicy::Overwrite;
    if (!store_->Save()) {
        store_->save_folder = previous_folder;
        store_->save_method = previous_method;
        store_->same_name_policy = previous_same_name;
        wxLogMessage(kNotSaved);
        return Warn(kNotSaved, kRecordingTitle);
    }
    Inform(kRestartNeeded, kRecordingTitle);
}

// Reports only the first failed check. The current password is verified before the new one is
// judged, so a wrong one is reported even when the new entries differ. The fields are cleared only
// after success, which lets the operator correct a refused entry.
void MySettingsPanel::OnButtonPasswordChange(wxCommandEvent&)
{
    const wxString current = current_password_->GetValue();
    const wxString next = new_password_->GetValue();
    const wxString confirm = confirm_password_->GetValue();

    if (current.empty() || next.empty() || confirm.empty())
        return Warn(L"未入力の項目があります", kPasswordTitle);
    if (!store_->CheckPassword(current))
        return Warn(kWrongPassword, kPasswordTitle);
    if (next != confirm)
        return Warn(L"パスワードが一致しません", kPasswordTitle);
    if (!IsHalfWidthAlphanumeric(next))
        return Warn(L"使用できない文字が含まれています", kPasswordTitle);
    // Five characters are refused and six pass. The length is taken after the character check, so
    // it counts only permitted characters.
    if (next.length() < kMinPasswordLength)
        return Warn(L"パスワードが短すぎます", kPasswordTitle);

    // A password that could not be stored is not taken: the old one stays in
    // force, as config.ini holds it for the next start.
    if (!store_->ChangePassword(next)) {
        wxLogMessage(L"パスワードを変更できませんでした");
        return Warn(L"パスワードを変更できませんでした", kPasswordTitle);
    }
    Inform(L"パスワードを変更しました", kPasswordTitle);
    wxLogMessage(L"パスワードを変更しました");
    current_password_->Clear();
    new_password_->Clear();
    confirm_password_->Clear();
}

void MySettingsPanel::OnButtonExit(wxCommandEvent&)
{
    // The same close as the close box: the main window asks for confirmation
    // and may refuse.
    if (wxWindow* frame = wxGetTopLevelParent(this))
        frame->Close();
}
