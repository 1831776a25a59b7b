#include "app/MyFrame.h"

#include <functional>
#include <optional>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/tokenzr.h>
#include <wx/artprov.h>
#include <wx/statbmp.h>

#include "app/MyListPanel.h"
#include "app/MyStatusBar.h"
#include "app/PortLabels.h"
#include "app/MyLogPanel.h"
#include "app/MySettingsDialog.h"
#include "camera/CameraSettings.h"
#include "collection/MyFileSaveThread.h"
#include "platform/System.h"
#include "settings/MyConfig.h"
#include "settings/MySettingsPanel.h"
#include "supervision/PortState.h"
#include "supervision/SaveRoot.h"

namespace {

const wxColour kYellow(255, 241, 171);
const wxColour kBlueGrey(175, 180, 219);
const wxColour kGreen(185, 208, 139);
const wxColour kLightRed(245, 177, 170);

// How the slot's texts follow a status code. FromText takes camera ID, user ID and firmware from
// the event and stores the port address; both Cleared values empty the three texts, but only
// ClearedKeepPort also stores the address.
enum class Texts { Unchanged, FromText, Cleared, ClearedKeepPort };

// What one status code does to its port's button.
struct ButtonChange {
    PortState code;
    std::optional<bool> enabled;      // empty: unchanged
    std::optional<wxColour> colour;   // empty: unchanged; wxNullColour: the default
    Texts texts;
    const wchar_t* label;             // null: unchanged; "%s" are camera ID and user ID
};

const ButtonChange kButtonChanges[] = {
    {PortState::Empty, false, wxNullColour, Texts::Unchanged, L"未接続"},
    {PortState::FirmwareOld, true, kYellow, Texts::FromText, L"要FW更新"},
    {PortState::Detected, false, kBlueGrey, Texts::Unchanged, L"確認中"},
    {PortState::IdUnreadable, true, kYellow, Texts::Cleared, L"エラー"},
    {PortState::IdUnset, true, kYellow, Texts::FromText, L"%s\n%s\n要ID設定"},
    {PortState::IdDuplicate, true, kYellow, Texts::FromText, L"%s\n%s\nID重複"},
    {PortState::Checking, true, kBlueGrey, Texts::FromText, L"%s\n%s\n確認中"},
    {PortState::WaitDrive, std::nullopt, std::nullopt, Texts::Unchanged, L"%s\n%s\n空き待ち"},
    {PortState::ToMsc, std::nullopt, std::nullopt, Texts::Unchanged, L"%s\n%s\n準備中"},
    {PortState::Done, true, kGreen, Texts::Unchanged, L"%s\n%s\n完了"},
    {PortState::BackAfterStop, false, kBlueGrey, Texts::Unchanged, nullptr},
    {PortState::BackOther, false, kBlueGrey, Texts::Unchanged, L"エラー"},
    // In mass-storage mode and not collected: docked again, it is.
    {PortState::MscAtStart, true, kYellow, Texts::ClearedKeepPort, L"エラー\n挿し直してください"},
    // Enabled, so that its text reads as well as any other port's.
    {PortState::Collecting, true, kLightRed, Texts::Unchanged, nullptr},
    // A run that ended early is held until the camera is taken out.
    {PortState::RunFailed, true, kYellow, Texts::Unchanged, L"%s\n%s\nエラー"},
    {PortState::Stopped, true, kYellow, Texts::Unchanged, L"%s\n%s\nエラー"},
    {PortState::Incomplete, true, kYellow, Texts::Unchanged, L"%s\n%s\nエラー"},
    {PortState::ToSimple, std::nullopt, std::nullopt, Texts::Unchanged, L"%s\n%s\n完了中"},
    // Docked in mass-storage mode: sent back to simple mode, then checked.
    {PortState::MscArrived, false, kBlueGrey, Texts::Cleared, L"確認中"},
    {PortState::ArrivedToSimple, false, kBlueGrey, Texts::Cleared, L"確認中"},
    // Held until the save folder is back, or has room for the camera.
    {PortState::WaitDestination, true, kYellow, Texts::Unchanged, L"%s\n%s\n保存先待ち"},
};

// A message box of the toolkit's own making, with an information icon and
// an OK button: it keeps the lines as they are given, where the system's
// message box folds long lines again, on top of their own breaks.
void ShowNotice(const wxString& message, const wxString& caption)
{
    wxDialog box(nullptr, wxID_ANY, caption);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(&box, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)), 0,
             wxALL, 10);
    row->Add(new wxStaticText(&box, wxID_ANY, message), 1, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 10);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, 1, wxEXPAND);
    column->Add(box.CreateStdDialogButtonSizer(wxOK), 0, wxALIGN_RIGHT | wxALL, 10);
    box.SetSizerAndFit(column);
    box.Centre();
    if (wxWindow* ok = box.FindWindow(wxID_OK))
        ok->SetFocus();
    box.ShowModal();
}

}  // namespace

// The modal dialogs open on the main thread. Each runs its own event loop on
// the stack of the code that opened it, so the window under it must not be
// deleted before it has closed.
class MyFrame::OpenDialogs : public wxModalDialogHook {
public:
    explicit OpenDialogs(std::function<void()> all_closed) : all_closed_(std::move(all_closed)) { Register(); }
    ~OpenDialogs() override { Unregister(); }

    bool Any() const { return count_ > 0; }

protected:
    int Enter(wxDialog*) override
    {
        ++count_;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override
    {
        if (--count_ == 0)
            all_closed_();
    }

private:
    std::function<void()> all_closed_;
    int count_ = 0;
};

MyFrame::MyFrame(const wxString& title, MyConfig* config, Services services)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(1152, 648), wxDEFAULT_FRAME_STYLE),
      config_(config),
      stay_awake_(std::make_unique<platform::SleepInhibitor>()),
      events_(std::make_shared<EventSink>(this)),
      engine_(std::make_unique<Engine>(events_, [](std::uint64_t serial, CollectionPorts& ports) {
          return std::make_shared<MyFileSaveThread>(serial, ports);
      }, std::move(services)))
{
    if (const wxString icon = platform::ApplicationIconResource(); !icon.empty())
        SetIcon(wxIcon(icon, wxBITMAP_TYPE_ICO_RESOURCE));

    if (config_->suppress_auto_suspend)
        stay_awake_requested_ = stay_awake_->Acquire(wxEmptyString);

    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    for (int id : {ID_PORT_STATE, ID_SAVE_PROGRESS, ID_REQUEST_RESULT, ID_SAVE_BYTES})
        Bind(wxEVT_THREAD, &MyFrame::OnThreadEvent, this, id);

    const int docks = StartUsbThread();
    if (docks == 0) {
        ShowNotice(L"ドッキングステーションを検出できませんでした\n"
                   L"「設定」タブでアプリの設定はできますが、カメラのファイル収集を行うためには\n"
                   L"ドッキングステーションをPCに接続し、ドッキングステーションの電源が入っている\n"
                   L"状態でアプリを起動してください",
                   "Message");
    }

    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    notebook_ = new wxNotebook(panel, wxID_ANY);
    auto* list = new MyListPanel(notebook_, docks, config_, &engine_->Requests());
    notebook_->AddPage(list, L"一覧");
    notebook_->AddPage(new MySettingsPanel(notebook_, title, config_), L"設定");
    notebook_->AddPage(new MyLogPanel(notebook_), L"ログ");
    notebook_->SetSize(GetClientSize());
    notebook_->SetSelection(0);

    status_ = new MyStatusBar(panel);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(notebook_, 1, wxEXPAND);
    box->Add(status_, 0, wxEXPAND);
    panel->SetSizer(box);
    list_ = list;
    title_ = title;

    // The save folder's free space as the engine's watch last found it.
    free_space_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowFreeSpace(); });
    free_space_timer_.Start(2000);
    ShowFreeSpace();

    dialogs_ = std::make_unique<OpenDialogs>([this] {
        if (destroy_pending_)
            CallAfter(&MyFrame::DestroyAfterDialogs);
    });
    // The end of the session is told to the application, not to a window.
    wxTheApp->Bind(wxEVT_QUERY_END_SESSION, &MyFrame::OnQueryEndSession, this);
    wxTheApp->Bind(wxEVT_END_SESSION, &MyFrame::OnEndSession, this);
    loss_watch_ = std::make_unique<platform::WindowLossWatch>(this, [this] { OnWindowLost(); });
}

MyFrame::~MyFrame()
{
    // Nothing from outside reaches a window being deleted.
    loss_watch_.reset();
    if (wxTheApp) {
        wxTheApp->Unbind(wxEVT_QUERY_END_SESSION, &MyFrame::OnQueryEndSession, this);
        wxTheApp->Unbind(wxEVT_END_SESSION, &MyFrame::OnEndSession, this);
    }
    // From now on the workers' reports are dropped; those already queued go
    // with the window. The workers end here, before the window's members
    // and controls, when the window is deleted without a close.
    events_->Detach();
    if (!ending_) {
        ending_ = true;
        wxLogMessage(L"アプリケーションを終了します");
    }
    engine_.reset();
    dialogs_.reset();
    if (stay_awake_requested_)
        stay_awake_->Release();
}

// Returns the number of docks. A failed start also gives 0, so the window still opens with its
// settings and log tabs, and the constructor's message about missing docks follows this one.
int MyFrame::StartUsbThread()
{
    const std::optional<int> docks = engine_->StartUsb(ParseBulkSettings(config_->bulk_settings));
    if (!docks) {
        wxMessageDialog box(nullptr, L"システムエラー: Run() failed", "Message", wxOK | wxICON_INFORMATION);
        box.ShowModal();
        return 0;
    }
    return *docks;
}

void MyFrame::OnClose(wxCloseEvent& event)
{
    if (event.CanVeto() && !ending_) {
        wxMessageDialog confirm(this, L"本当に終了しますか？", L"終了", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        const bool confirmed = confirm.ShowModal() == wxID_YES;
        // A close that cannot be refused (the session ending) may have come
        // while the question was open: then the window goes all the same.
        if (!confirmed && !ending_) {
            event.Veto();
            return;
        }
    }
    if (!ending_) {
        ending_ = true;
        wxLogMessage(L"アプリケーションを終了します");
    }
    WindDownWorkers();
    DestroyAfterDialogs();
}

void MyFrame::OnQueryEndSession(wxCloseEvent&)
{
    // The session may end (log-off, shutdown): there is nothing to ask the
    // operator and nothing to refuse, as for every close that cannot be
    // refused. The workers end when the session does. Not skipping keeps the
    // toolkit's default, a close that asks for confirmation, from running.
}

void MyFrame::OnEndSession(wxCloseEvent&)
{
    // The session ends: a close that cannot be refused. It returns once the
    // workers have ended (within the grace for the file in hand), since the
    // system may end the process at any time afterwards. The toolkit's
    // default, deleting every window at once and exiting, is not skipped to:
    // a modal dialog may be open on the stack.
    Close(true);
}

void MyFrame::OnWindowLost()
{
    // Destroyed from outside: the window is off the display, so the workers
    // end without the note, before the native controls go, and their reports
    // are no longer shown.
    window_lost_ = true;
    events_->Detach();
    Close(true);
}

void MyFrame::DestroyAfterDialogs()
{
    // The last dialog to close calls again.
    destroy_pending_ = dialogs_->Any();
    if (!destroy_pending_)
        Destroy();
}

void MyFrame::WindDownWorkers()
{
    engine_->BeginShutdown();
    // Without a camera to send back the workers end at once; otherwise the
    // note is shown until they have. A second close while the note is up
    // (the session ending) and a window gone from the display wait here.
    if (!note_open_ && !window_lost_ && !engine_->WaitForShutdown(std::chrono::milliseconds(300))) {
        // Collections end after the file in hand and their cameras go back
        // to simple mode: a few seconds per camera. The workers' reports
        // keep reaching the dock list meanwhile.
        wxDialog note(this, wxID_ANY, GetTitle(), wxDefaultPosition, wxDefaultSize, wxCAPTION);
        auto* box = new wxBoxSizer(wxVERTICAL);
        box->Add(new wxStaticText(&note, wxID_ANY, L"終了処理中です。しばらくお待ちください"), 0, wxALL, 20);
        note.SetSizerAndFit(box);
        note.Centre();
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (engine_->ShutdownDone() && note.IsModal())
                note.EndModal(wxID_OK);
        });
        poll.Start(100);
        note_open_ = true;
        note.ShowModal();
        note_open_ = false;
    }
    engine_->Shutdown();
}

void MyFrame::OnThreadEvent(wxThreadEvent& event)
{
    if (!list_ || window_lost_)
        return;
    switch (event.GetId()) {
    case ID_PORT_STATE:
        ApplyPortState(event);
        break;
    case ID_SAVE_PROGRESS:
        ApplyProgress(event);
        break;
    case ID_REQUEST_RESULT:
        ApplyRequestResult(event);
        break;
    case ID_SAVE_BYTES:
        ApplyBytes(event);
        break;
    default:
        break;
    }
}

void MyFrame::ApplyPortState(wxThreadEvent& event)
{
    const PortAddress address = PortAddress::Unpack(event.GetInt());
    PortSlot* slot = list_->FindSlot(address.dock_no, address.port_no);
    if (!slot || !slot->button)
        return;
    const std::optional<PortState> code = StateOfNumber(event.GetExtraLong());
    if (!code)
        return;
    slot->status = *code;

    const ButtonChange* change = nullptr;
    for (const ButtonChange& c : kButtonChanges)
        if (c.code == *code)
            change = &c;
    if (!change) {
        ShowCounts();  // the button stays as it is; the counts follow the state
        return;
    }

    switch (change->texts) {
    case Texts::FromText: {
        const wxArrayString lines = wxStringTokenize(event.GetString(), "\n", wxTOKEN_RET_EMPTY_ALL);
        slot->camera_id = lines.size() > 0 ? lines[0] : wxString();
        slot->user_id = lines.size() > 1 ? lines[1] : wxString();
        slot->firmware = lines.size() > 2 ? lines[2] : wxString();
        slot->dock_no = address.dock_no;
        slot->port_no = address.port_no;
        break;
    }
    case Texts::Cleared:
    case Texts::ClearedKeepPort:
        slot->camera_id.clear();
        slot->user_id.clear();
        slot->firmware.clear();
        if (change->texts == Texts::ClearedKeepPort) {
            slot->dock_no = address.dock_no;
            slot->port_no = address.port_no;
        }
        break;
    case Texts::Unchanged:
        break;
    }

    wxButton* button = slot->button;
    if (change->enabled)
        button->Enable(*change->enabled);
    if (change->colour)
        button->SetBackgroundColour(*change->colour);
    if (change->label)
        slot->label = wxString::Format(change->label, slot->camera_id, slot->user_id);
    ApplyNote(*slot, *code, event);
    list_->Render(*slot);
    ShowCounts();
}

void MyFrame::ApplyNote(PortSlot& slot, PortState code, const wxThreadEvent& event)
{
    // A hold keeps the cause it was given when a later event of it names
    // none (the camera back in simple mode after an incomplete run).
    const bool held_before = slot.note.cause != PortCause::None;
    if (HoldsCamera(code)) {
        const PortNote note = NoteOfEvent(event);
        if (note.cause != PortCause::None)
            slot.note = note;
        else if (!held_before)
            slot.note = {};
    } else {
        slot.note = {};
    }
    // A held port needs someone unless its cause says otherwise (a camera
    // taken out during its run is gone in a moment).
    slot.attention = HoldsCamera(code) &&
                     (slot.note.cause == PortCause::None || TextOfCause(slot.note.cause).attention);
    // The run's count, from the event that ends it.
    // (The same state again, the camera back in simple mode, has no count.)
    if ((code == PortState::ToSimple || code == PortState::Stopped || code == PortState::Incomplete) &&
        !event.GetString().empty())
        slot.last_run = event.GetString();
    if (code == PortState::Collecting || code == PortState::Empty)
        slot.bytes.reset();
}

void MyFrame::ApplyBytes(wxThreadEvent& event)
{
    const PortAddress address = PortAddress::Unpack(event.GetInt());
    PortSlot* slot = list_->FindSlot(address.dock_no, address.port_no);
    if (!slot || !slot->button)
        return;
    const ByteProgress bytes = event.GetPayload<ByteProgress>();
    TurnOfTheDay();
    // What this report adds to the run's bytes so far.
    const std::uint64_t before = slot->bytes && slot->bytes->total == bytes.total && slot->bytes->done <= bytes.done
                                     ? slot->bytes->done
                                     : 0;
    collected_today_ += bytes.done - before;
    largest_today_ = std::max(largest_today_, bytes.total);
    slot->bytes = bytes;
    list_->Render(*slot);
    status_->ShowCollectedToday(collected_today_);
}

void MyFrame::TurnOfTheDay()
{
    const wxDateTime today = wxDateTime::Today();
    if (day_.IsValid() && day_ == today)
        return;
    day_ = today;
    collected_today_ = 0;
    largest_today_ = 0;
}

void MyFrame::ShowCounts()
{
    const StationCounts counts = list_->Counts();
    status_->ShowCounts(counts);
    const wxString title =
        counts.attention > 0 ? wxString::Format(L"%s — 要対応 %d", title_, counts.attention) : title_;
    if (GetTitle() != title)
        SetTitle(title);
}

void MyFrame::ShowFreeSpace()
{
    TurnOfTheDay();
    const SaveRootWatch* root = engine_->Ports().save_root.get();
    status_->ShowFreeSpace(root ? root->FreeBytes() : std::nullopt, largest_today_);
}

void MyFrame::ApplyProgress(wxThreadEvent& event)
{
    const PortAddress address = PortAddress::Unpack(event.GetInt());
    PortSlot* slot = list_->FindSlot(address.dock_no, address.port_no);
    if (!slot || !slot->button)
        return;
    slot->label = wxString::Format("%s\n%s\n%s", slot->camera_id, slot->user_id, event.GetString());
    list_->Render(*slot);
}

void MyFrame::ApplyRequestResult(wxThreadEvent& event)
{
    const MyMessage message = event.GetPayload<MyMessage>();
    PortSlot* slot = list_->FindSlot(message.dock_no, message.port_no);
    if (!slot || !slot->button)
        return;
    const bool done = message.result == MyMessage::Done;
    MySettingsDialog* dialog = slot->settings_dialog;

    if (message.request == MyMessage::SetIds) {
        if (done) {
            slot->camera_id = message.text[0];
            slot->user_id = message.text[1];
            slot->label = wxString::Format("%s\n%s", slot->camera_id, slot->user_id);
            list_->Render(*slot);
        }
        if (dialog) {
            dialog->EnableControls(true);
            dialog->ShowResult(done ? L"成功しました" : L"失敗しました");
            if (done)
                slot->status = PortState::IdChanged;
        }
    } else if (message.request == MyMessage::ChangePassword) {
        if (dialog) {
            dialog->ClearPasswordFields();
            dialog->EnableControls(true);
            dialog->ShowResult(done ? L"成功しました" : L"失敗しました");
        }
    }
}
