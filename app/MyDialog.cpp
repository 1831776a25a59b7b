/*
 * Builds the modal view of one dock port from its slot and refreshes part of it after the settings
 * dialog has run. The constructor reads the slot once: a table lookup turns the status into a
 * message, the note gives cause and action, and the camera's folder is searched for a run report.
 * The slot is shared with the main window, which writes thread events into it on the same thread,
 * even while a modal dialog is open. The handler therefore reads the IDs back from the slot and
 * takes no result from the dialog it opened.
 */
#include "app/MyDialog.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "app/MySettingsDialog.h"
#include "app/OpenFolder.h"
#include "platform/PathText.h"
#include "platform/System.h"
#include "supervision/PortCauses.h"
#include "supervision/SaveFolder.h"
#include "supervision/SaveLayout.h"
#include "app/PortSlot.h"
#include "supervision/PortState.h"

namespace {

struct StatusText {
    PortState status;
    const wchar_t* message;
};

const wchar_t* const kReconnect = L"カメラの初期状態が不正です\nカメラを接続し直してください";

// Searched by status, so the order of rows is free. A state without a row, such as Collecting,
// gets an empty message.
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
    // IdChanged is included, so the settings can be opened again after the IDs were just written.
    return status == PortState::IdUnset || status == PortState::IdChanged || status == PortState::Done;
}

// The newest run report in the camera's folder ("YYYYMMDD-HHMMSS.html").
std::optional<std::filesystem::path> NewestReport(const std::filesystem::path& folder)
{
    // Stays empty when the folder is missing or cannot be read: the error code ends the loop
    // instead of an exception. An error part-way keeps the best name found so far.
    std::optional<std::filesystem::path> newest;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path name = it->path().filename();
        // Eight characters of date, a dash and six of time make 15, with the dash at index 8. The
        // length is tested first, so that index exists.
        if (name.extension() != ".html" || name.stem().string().size() != 15 || name.stem().string()[8] != '-')
            continue;
        // The fixed-width name runs from year down to second, so the greater name is also the
        // later run; file times are not consulted.
        if (!newest || name > newest->filename())
            newest = it->path();
    }
    return newest;
}

}  // namespace

// The slot is held by reference and must outlive the dialog. Only the three labels kept in members
// can change later; the other texts stay as they were on opening.
MyDialog::MyDialog(wxWindow* parent, PortSlot& slot, RequestQueue* queue)
    : wxDialog(parent, wxID_ANY, L"カメラ基本情報", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      slot_(slot),
      queue_(queue)
{
    // A gap between the names and the values: "FWバージョン" does not run
    // into its number.
    auto* grid = new wxFlexGridSizer(3, 2, 2, 16);
    grid->Add(new wxStaticText(this, wxID_ANY, L"カメラID"));
    camera_id_ = new wxStaticText(this, wxID_ANY, slot_.camera_id);
    grid->Add(camera_id_);
    grid->Add(new wxStaticText(this, wxID_ANY, L"ユーザーID"));
    user_id_ = new wxStaticText(this, wxID_ANY, slot_.user_id);
    grid->Add(user_id_);
    grid->Add(new wxStaticText(this, wxID_ANY, L"FWバージョン"));
    grid->Add(new wxStaticText(this, wxID_ANY, slot_.firmware));

    // Created even when the message is empty, because the settings handler may fill it in later.
    message_ = new wxStaticText(this, wxID_ANY, StatusMessage(slot_.status), wxDefaultPosition, wxDefaultSize,
                                wxALIGN_CENTRE_HORIZONTAL);

    // The cause of a hold or of a run's end, as the log gives it, and what
    // the operator does about it.
    wxStaticText* cause = nullptr;
    // Needs both a named cause and a holding state. The logged line is preferred, and the short
    // text built from cause and detail stands in when there is none.
    if (slot_.note.cause != PortCause::None && HoldsCamera(slot_.status)) {
        wxString text = wxString::Format(L"原因: %s", slot_.note.line.empty() ? ShortCause(slot_.note.cause, slot_.note.detail)
                                                                               : slot_.note.line);
        if (const wxString action = TextOfCause(slot_.note.cause).action; !action.empty())
            text += wxString::Format(L"\n対処: %s", action);
        cause = new wxStaticText(this, wxID_ANY, text);
        // Wrapped before the sizer measures the dialog, so the extra lines count towards its
        // height. The width follows the display scale: at 150 % on Windows, 420 becomes 630
        // pixels.
        cause->Wrap(FromDIP(420));
    }
    // The last run's counts and its report, when a run ended while the
    // camera was docked.
    const std::optional<std::filesystem::path> folder =
        CameraFolder(SaveFolder, CameraIds{std::string(slot_.camera_id.utf8_str()), std::string(slot_.user_id.utf8_str())});
    // Set only when a last run is recorded and the camera's folder holds a matching report;
    // otherwise both the report line and its button are left out.
    std::optional<std::filesystem::path> report;
    wxStaticText* run = nullptr;
    if (!slot_.last_run.empty()) {
        wxString text = wxString::Format(L"前回の収集: %s 件", slot_.last_run);
        if (folder)
            report = NewestReport(*folder);
        if (report)
            text += wxString::Format(L"\n収集の報告: %s", PathText(report->filename()));
        run = new wxStaticText(this, wxID_ANY, text);
    }
    auto* open_folder = new wxButton(this, wxID_ANY, L"保存先フォルダを開く");
    open_folder->Enable(folder && !slot_.camera_id.empty());
    // The folder is captured by copy, since the local variable is gone by the time the button is
    // pressed.
    open_folder->Bind(wxEVT_BUTTON, [this, folder](wxCommandEvent&) {
        if (!folder || !platform::OpenInFileManager(*folder))
            ShowNoOpener(this, folder ? PathText(*folder) : wxString());
    });
    auto* folder_row = new wxBoxSizer(wxHORIZONTAL);
    folder_row->Add(open_folder);
    if (report) {
        auto* open_report = new wxButton(this, wxID_ANY, L"収集の報告を開く");
        open_report->Bind(wxEVT_BUTTON, [this, file = *report](wxCommandEvent&) {
            if (!platform::OpenDocument(file))
                ShowNoOpener(this, PathText(file));
        });
        folder_row->Add(open_report, 0, wxLEFT, 5);
    }

    auto* settings = new wxButton(this, wxID_OK, L"設定");
    settings->Enable(CanEditSettings(slot_.status));
    // The cancel ID lets the toolkit's default handling close the dialog, so no handler is bound.
    auto* close = new wxButton(this, wxID_CANCEL, L"閉じる");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(settings);
    buttons->Add(close);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 1, wxEXPAND | wxALL, 10);
    column->Add(message_, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    if (cause)
        column->Add(cause, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    if (run)
        column->Add(run, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    column->Add(folder_row, 0, wxLEFT | wxRIGHT, 10);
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
        // The modal loop keeps delivering thread events, so a successful ID change reaches the
        // slot before this returns. The inner block destroys the settings dialog before the labels
        // are refreshed.
        MySettingsDialog dialog(this, slot_, queue_);
        dialog.ShowModal();
    }
    camera_id_->SetLabel(slot_.camera_id);
    user_id_->SetLabel(slot_.user_id);
    // Opened at IdUnset, for example, the message asks for an ID; once the IDs are written the
    // status is IdChanged and the text follows.
    if (slot_.status == PortState::IdChanged)
        message_->SetLabel(StatusMessage(PortState::IdChanged));
    // New IDs may be wider than the old ones, so the window is fitted to its contents again before
    // the layout.
    GetSizer()->SetSizeHints(this);
    Layout();
}
