/*
 * Lets the operator change a camera's IDs or password through requests to the USB thread. Each
 * button handler checks its input and calls Post, which queues a message and locks the controls.
 * The answer does not come back here directly: MyFrame::ApplyRequestResult receives it and reaches
 * this dialog through the pointer stored in the port's slot, then unlocks the controls and shows
 * the result. The dialog therefore registers itself in the slot when it is built and has to
 * withdraw on every way out, before it is destroyed.
 */
#include "app/MySettingsDialog.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/MyResultDialog.h"
#include "app/PortSlot.h"
#include "camera/SimpleCommands.h"
#include "settings/InputRules.h"

namespace {

const wchar_t* const kTitle = L"カメラ基本情報設定";

constexpr size_t kCameraIdLength = 5;
constexpr size_t kUserIdLength = 6;
constexpr size_t kPasswordLength = 6;

// Adds a label and its field to a group's grid; the field is created after
// its label, so that the tab order follows the screen.
wxTextCtrl* AddField(wxFlexGridSizer* grid, wxStaticBox* box, const wxString& label, const wxString& value,
                     long style = 0)
{
    // Used as sizer flags for both cells, so label and field stay aligned.
    const int item = wxALIGN_CENTER_VERTICAL | wxALL;
    grid->Add(new wxStaticText(box, wxID_ANY, label), 0, item, 1);
    auto* field = new wxTextCtrl(box, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, style);
    grid->Add(field, 1, item | wxEXPAND, 1);
    return field;
}

// Below the grid of a group: a line and the right-aligned "設定".
wxButton* AddSetButton(wxStaticBoxSizer* group, wxFlexGridSizer* grid)
{
    wxStaticBox* box = group->GetStaticBox();
    group->Add(grid, 0, wxEXPAND);
    group->Add(new wxStaticLine(box, wxID_ANY), 0, wxEXPAND | wxALL, 10);
    auto* set = new wxButton(box, wxID_ANY, L"設定");
    group->Add(set, 0, wxALIGN_RIGHT);
    return set;
}

wxFlexGridSizer* FieldGrid()
{
    // Room for two label and field pairs; only the field column takes up extra width.
    auto* grid = new wxFlexGridSizer(2, 2, 0, 0);
    grid->AddGrowableCol(1, 1);
    return grid;
}

}  // namespace

MySettingsDialog::MySettingsDialog(wxWindow* parent, PortSlot& slot, RequestQueue* queue)
    : wxDialog(parent, wxID_ANY, kTitle, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      slot_(slot),
      queue_(queue)
{
    // From here on MyFrame can deliver answers to this dialog. The slot holds a single pointer, so
    // it knows one settings dialog at a time.
    slot_.settings_dialog = this;

    auto* id_group = new wxStaticBoxSizer(wxVERTICAL, this, "ID");
    wxStaticBox* id_box = id_group->GetStaticBox();
    wxFlexGridSizer* id_grid = FieldGrid();
    camera_id_ = AddField(id_grid, id_box, L"カメラID（半角英数字5文字）", slot_.camera_id);
    user_id_ = AddField(id_grid, id_box, L"ユーザーID（半角英数字6文字）", slot_.user_id);
    set_ids_ = AddSetButton(id_group, id_grid);

    auto* password_group = new wxStaticBoxSizer(wxVERTICAL, this, L"パスワード");
    wxStaticBox* password_box = password_group->GetStaticBox();
    wxFlexGridSizer* password_grid = FieldGrid();
    old_password_ = AddField(password_grid, password_box, L"古いパスワード", wxEmptyString, wxTE_PASSWORD);
    new_password_ = AddField(password_grid, password_box, L"新しいパスワード（半角英数字6文字）", wxEmptyString,
                             wxTE_PASSWORD);
    change_password_ = AddSetButton(password_group, password_grid);

    // "閉じる" ends the dialog like the close box does.
    close_ = new wxButton(this, wxID_CANCEL, L"閉じる");

    auto* groups = new wxBoxSizer(wxVERTICAL);
    groups->Add(id_group, 0, wxEXPAND);
    groups->Add(password_group, 0, wxEXPAND);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(close_);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(groups, 1, wxEXPAND | wxALL, 10);
    column->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 10);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(column);
    Centre(wxBOTH);

    set_ids_->Bind(wxEVT_BUTTON, &MySettingsDialog::OnButtonSetIds, this);
    change_password_->Bind(wxEVT_BUTTON, &MySettingsDialog::OnButtonChangePassword, this);
}

MySettingsDialog::~MySettingsDialog()
{
    // Covers a dialog that goes away without EndModal or Destroy, as one on the stack can. After
    // either of them this call changes nothing.
    LeaveSlot();
}

void MySettingsDialog::EndModal(int code)
{
    // Withdrawn before the modal loop ends, so an answer handled between here and the destructor
    // no longer touches this dialog.
    LeaveSlot();
    wxDialog::EndModal(code);
}

bool MySettingsDialog::Destroy()
{
    LeaveSlot();
    return wxDialog::Destroy();
}

// Can be called repeatedly. The comparison keeps a dialog from removing the pointer of another one
// that has registered in the same slot since.
void MySettingsDialog::LeaveSlot()
{
    // Answers that arrive from now on only update the slot.
    if (slot_.settings_dialog == this)
        slot_.settings_dialog = nullptr;
}

// Switches the close button together with the fields and set buttons, so none of them can be used
// while an answer is awaited.
void MySettingsDialog::EnableControls(bool enable)
{
    for (wxWindow* control : std::initializer_list<wxWindow*>{camera_id_, user_id_, set_ids_, old_password_,
                                                              new_password_, change_password_, close_})
        control->Enable(enable);
}

void MySettingsDialog::ClearPasswordFields()
{
    old_password_->Clear();
    new_password_->Clear();
}

void MySettingsDialog::ShowResult(const wxString& text)
{
    // Post normally has created the window already; this covers an answer for which there is none.
    if (!result_)
        result_ = new MyResultDialog(this);
    result_->ShowResult(text);
}

// Returns nothing, so that the button handlers can write "return Refuse(...)" and show the message
// and stop in one statement. The input stays in the fields for correction.
void MySettingsDialog::Refuse(const wxString& message)
{
    wxMessageDialog box(nullptr, message, kTitle, wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
}

// Sends one request for the slot's port. The meaning of the two texts depends on the request:
// camera ID and user ID for SetIds, old and new password for ChangePassword. MyFrame relies on
// this order when it copies the IDs into the slot.
void MySettingsDialog::Post(MyMessage::Request request, const wxString& first, const wxString& second)
{
    // A window of its own for this request; an earlier one stays until closed.
    result_ = new MyResultDialog(this);

    MyMessage message;
    // The address comes from the slot, where MyFrame stored it with an earlier status report, and
    // MyFrame looks up the slot by the address in the answer.
    message.dock_no = slot_.dock_no;
    message.port_no = slot_.port_no;
    message.request = request;
    message.result = MyMessage::Pending;
    message.text[0] = first;
    message.text[1] = second;
    if (queue_)
        queue_->Post(message);
    // Allows one open request per dialog; ApplyRequestResult enables the controls again when the
    // answer arrives.
    EnableControls(false);
}

// The checks run from general to specific and stop at the first failure, so the operator sees one
// message at a time. "AB-1" is refused for its hyphen before its length of 4 is looked at, while
// "AB12" gets as far as the length check and fails there because 5 characters are required.
void MySettingsDialog::OnButtonSetIds(wxCommandEvent&)
{
    const wxString camera_id = camera_id_->GetValue();
    const wxString user_id = user_id_->GetValue();

    if (camera_id.empty() || user_id.empty())
        return Refuse(L"未入力の項目があります");
    if (!IsHalfWidthAlphanumeric(camera_id))
        return Refuse(L"使用できない文字が含まれています");
    if (camera_id.length() != kCameraIdLength)
        return Refuse(L"カメラIDの長さが正しくありません");
    // Checked after form and length: an ID can have the right form and still be one that counts as
    // not set.
    if (IsUnsetCameraId(camera_id.utf8_string()))
        return Refuse(L"入力されたカメラIDは使用できません");
    if (!IsHalfWidthAlphanumeric(user_id))
        return Refuse(L"使用できない文字が含まれています");
    if (user_id.length() != kUserIdLength)
        return Refuse(L"ユーザーIDの長さが正しくありません");

    // Nothing would change, so no request is sent and no message is shown. Changing one of the two
    // is enough to send both.
    if (camera_id == slot_.camera_id && user_id == slot_.user_id)
        return;
    Post(MyMessage::SetIds, camera_id, user_id);
}

// Applies the same rules to both passwords, the old one first. Equal old and new passwords are not
// refused here, unlike unchanged IDs, which are silently dropped.
void MySettingsDialog::OnButtonChangePassword(wxCommandEvent&)
{
    const wxString old_password = old_password_->GetValue();
    const wxString new_password = new_password_->GetValue();

    if (old_password.empty() || new_password.empty())
        return Refuse(L"未入力の項目があります");
    if (!IsHalfWidthAlphanumeric(old_password))
        return Refuse(L"使用できない文字が含まれています");
    if (old_password.length() != kPasswordLength)
        return Refuse(L"パスワードの長さが正しくありません");
    if (!IsHalfWidthAlphanumeric(new_password))
        return Refuse(L"使用できない文字が含まれています");
    if (new_password.length() != kPasswordLength)
        return Refuse(L"パスワードの長さが正しくありません");

    // The USB thread checks the old password against the camera.
    Post(MyMessage::ChangePassword, old_password, new_password);
}
