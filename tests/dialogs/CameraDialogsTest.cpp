// The camera information dialog, the camera settings dialog and its result
// windows, driven on the display. The main window's part in the answer to a
// request (enable the controls, clear the passwords, show the result) is
// played by the test through the same three calls.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/MyDialog.h"
#include "app/MyResultDialog.h"
#include "app/MySettingsDialog.h"
#include "app/PortSlot.h"
#include "supervision/SaveFolder.h"
#include "tests/support/TempFolder.h"
#include "tests/dialogs/Windows.h"
#include "tests/support/GuiEnvironment.h"

namespace {

namespace fs = std::filesystem;

// The tests compare these texts whole with what a message box shows, so a change of wording in the
// dialog has to be made here as well.
const wxString kSettingsTitle = L"カメラ基本情報設定";
const wxString kEmpty = L"未入力の項目があります";
const wxString kBadCharacters = L"使用できない文字が含まれています";
const wxString kCameraIdLength = L"カメラIDの長さが正しくありません";
const wxString kUnusableCameraId = L"入力されたカメラIDは使用できません";
const wxString kUserIdLength = L"ユーザーIDの長さが正しくありません";
const wxString kPasswordLength = L"パスワードの長さが正しくありません";

// What an operator works with in the settings dialog.
struct SettingsControls {
    // The dialog owns these windows. The pointers are good only while it lives, so the struct is
    // built anew for each dialog.
    wxTextCtrl* camera_id;
    wxTextCtrl* user_id;
    wxButton* set_ids;
    wxTextCtrl* old_password;
    wxTextCtrl* new_password;
    wxButton* change_password;
    wxButton* close;

    // Finds the controls by group box and position: the first text field of a group is the camera
    // ID or the old password, the second the user ID or the new password. Both groups have a
    // button with the same label, so each is looked for inside its own group.
    explicit SettingsControls(wxWindow* dialog)
    {
        wxStaticBox* ids = Group(dialog, "ID");
        wxStaticBox* passwords = Group(dialog, L"パスワード");
        const auto id_fields = All<wxTextCtrl>(ids);
        const auto password_fields = All<wxTextCtrl>(passwords);
        // EXPECT_ does not stop here, and a constructor cannot use ASSERT_. If a field is missing,
        // at() below throws rather than reading past the list.
        EXPECT_EQ(id_fields.size(), 2u);
        EXPECT_EQ(password_fields.size(), 2u);
        camera_id = id_fields.at(0);
        user_id = id_fields.at(1);
        old_password = password_fields.at(0);
        new_password = password_fields.at(1);
        set_ids = ButtonLabelled(ids, L"設定");
        change_password = ButtonLabelled(passwords, L"設定");
        close = ButtonLabelled(dialog, L"閉じる");
    }

    // The tests compare Enabled() with 7 for a dialog ready for input and with 0 for one that
    // waits, so a control added here changes those numbers.
    std::vector<wxWindow*> AllSeven() const
    {
        return {camera_id, user_id, set_ids, old_password, new_password, change_password, close};
    }
    int Enabled() const
    {
        int n = 0;
        for (wxWindow* control : AllSeven())
            n += control->IsEnabled();
        return n;
    }
};

// Takes every request out of the queue without waiting: a timeout of 0 ends the loop as soon as
// the queue is empty. What was read is gone, so a second call returns only what was posted since
// the first.
std::vector<MyMessage> Drain(RequestQueue& queue)
{
    std::vector<MyMessage> messages;
    MyMessage message;
    while (queue.ReceiveTimeout(0, message) == wxMSGQUEUE_NO_ERROR)
        messages.push_back(message);
    return messages;
}

// Hidden result windows are returned too, so a test can find one that still waits for its answer.
// A window already on its way to deletion is left out, because it can stay among the children for
// a while after it was closed.
std::vector<MyResultDialog*> ResultWindows(wxWindow* dialog)
{
    std::vector<MyResultDialog*> windows;
    for (wxWindow* child : dialog->GetChildren())
        if (auto* window = dynamic_cast<MyResultDialog*>(child); window && !window->IsBeingDeleted())
            windows.push_back(window);
    return windows;
}

// A click with the real pointer, as the operator makes it.
void PointerClick(wxWindow* window)
{
    wxUIActionSimulator pointer;
    // The simulator works in screen coordinates, so the window has to be on the screen with
    // nothing covering the point 5 pixels in from its corner.
    pointer.MouseMove(window->GetScreenRect().GetLeftTop() + wxPoint(5, 5));
    pointer.MouseClick();
    Pump(300);  // let the click arrive and be handled
}

// Gives each test a camera slot, a request queue and a frame to be the dialogs' parent. Nothing
// here reads the queue on its own, so a posted request stays there until the test drains it, and
// the test itself supplies the answer.
class CameraDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent_ = new wxFrame(nullptr, wxID_ANY, "list");
        slot_.camera_id = "CAM01";
        slot_.user_id = "USER01";
        slot_.firmware = "0102";
        slot_.dock_no = 2;
        slot_.port_no = 7;
        slot_.status = PortState::IdUnset;
        slot_.requests = &queue_;
    }
    void TearDown() override
    {
        // Dialogs that a test left open are children of the frame and go with it. The slot is
        // checked only after the frame is gone, when each of them must have withdrawn its pointer.
        // This also ends them before the slot and the queue they were given.
        parent_->Destroy();
        EXPECT_TRUE(Deleted(parent_));
        EXPECT_EQ(slot_.settings_dialog, nullptr);
        EXPECT_TRUE(driver_.AllStepsUsed());
    }

    // A settings dialog shown without blocking, so that the test can work it.
    MySettingsDialog* OpenSettings()
    {
        // Created on the heap and owned by the parent frame: a test may call Destroy() on it, and
        // otherwise TearDown() takes it along. It must not be deleted directly.
        auto* dialog = new MySettingsDialog(parent_, slot_, &queue_);
        dialog->Show();
        // PointerClick() needs the dialog's real place on the screen, so the tests start only once
        // it is there.
        EXPECT_TRUE(RunUntil([&] { return dialog->IsShownOnScreen(); }));
        return dialog;
    }

    // Presses the button and returns the message boxes it showed.
    std::vector<ModalDriver::Seen> Press(wxButton* button)
    {
        // Emptied first, so that the list returned holds only what this click brought up and
        // nothing from an earlier case.
        driver_.ClearSeen();
        Click(button);
        return driver_.seen();
    }

    wxWeakRef<wxWindow> parent_;
    PortSlot slot_;
    RequestQueue queue_;
    ModalDriver driver_;
};

TEST_F(CameraDialogs, InformationDialogShowsTheCauseTheLastRunAndItsReport)
{
    TempFolder save;
    const wxString kept = SaveFolder;
    SaveFolder = wxString::FromUTF8(save.path().string());
    // The folder is the save folder, then the camera ID, then the user ID, with the values SetUp()
    // put into the slot.
    const fs::path folder = save.path() / "CAM01" / "USER01";
    fs::create_directories(folder);
    // Only 20270103-004501.html is the right answer. The first name is an older report, the third
    // has the right time but is a manifest, and notes.html comes last both by name and by order of
    // writing, so neither of these orders alone would pick the report.
    for (const char* name : {"20270102-235959.html", "20270103-004501.html", "20270103-004501.sha256", "notes.html"})
        std::ofstream(folder / name) << "x";

    slot_.status = PortState::Incomplete;
    slot_.note = {PortCause::SaveFolderReadOnly, {}, L"保存先が読み取り専用のため書き込めません"};
    slot_.last_run = "1/2";
    {
        MyDialog dialog(parent_, slot_, &queue_);
        const std::vector<wxString> texts = Texts(&dialog);
        // Nine texts: three pairs of label and value, then the status message, the cause with its
        // remedy, and the last run with its report. ASSERT_ stops here on a shorter list, since
        // the indexes below go up to 8.
        ASSERT_EQ(texts.size(), 9u);
        EXPECT_EQ(texts[6], L"ファイル収集が完了していません\nログを確認してください");
        EXPECT_EQ(texts[7], L"原因: 保存先が読み取り専用のため書き込めません\n対処: 保存先を直してから挿し直してください");
        EXPECT_EQ(texts[8], L"前回の収集: 1/2 件\n収集の報告: 20270103-004501.html");
        EXPECT_TRUE(ButtonLabelled(&dialog, L"保存先フォルダを開く")->IsEnabled());
        EXPECT_NE(ButtonLabelled(&dialog, L"収集の報告を開く"), nullptr);
    }
    // A camera without a cause or a run: neither line, and no report.
    slot_.status = PortState::Done;
    // The report files still lie in the folder and only the slot has changed, so it is the slot
    // that decides whether the two lines and the report button appear. Three pairs and the status
    // message remain: 7 texts.
    slot_.note = {};
    slot_.last_run.clear();
    {
        MyDialog dialog(parent_, slot_, &queue_);
        EXPECT_EQ(Texts(&dialog).size(), 7u);
        EXPECT_EQ(ButtonLabelled(&dialog, L"収集の報告を開く"), nullptr);
    }
    SaveFolder = kept;
}

TEST_F(CameraDialogs, InformationDialogShowsTheSlotAndAStatusMessage)
{
    const wxString reconnect = L"カメラの初期状態が不正です\nカメラを接続し直してください";
    // Only states with a message of their own are listed. For a state that is not in the map the
    // test expects an empty text, so a new state with a message needs a row here.
    const std::map<PortState, wxString> messages = {
        {PortState::FirmwareOld, L"FWの更新が必要です"},
        {PortState::IdUnreadable, L"IDを読み出せませんでした\nカメラを接続し直してください"},
        {PortState::IdUnset, L"カメラIDの設定が必要です"},
        {PortState::IdDuplicate, L"IDが重複しています"},
        {PortState::IdChanged, L"IDが変更されています"},
        {PortState::WaitDrive, L"ドライブレターの空きを待っています"},
        {PortState::Done, L"ファイル収集が完了しています"},
        {PortState::BackOther, reconnect},
        {PortState::MscAtStart, reconnect},
        {PortState::RunFailed, L"ファイル収集を開始できませんでした\nログを確認してください"},
        {PortState::Stopped, L"ファイル収集が中断されました\nカメラを接続し直してください"},
        {PortState::Incomplete, L"ファイル収集が完了していません\nログを確認してください"},
        {PortState::WaitDestination, L"保存先に保存できないため待っています\n保存先フォルダと空き容量を確認してください"},
    };
    // Goes by number so that states without a row are tested too; numbers that belong to no state
    // are skipped. WaitDestination is the upper end: a state numbered above it would not be
    // reached.
    for (long number = 0; number <= StateNumber(PortState::WaitDestination); ++number) {
        SCOPED_TRACE(number);
        const std::optional<PortState> state = StateOfNumber(number);
        if (!state)
            continue;
        const PortState status = *state;
        slot_.status = status;
        MyDialog dialog(parent_, slot_, &queue_);
        EXPECT_EQ(dialog.GetTitle(), L"カメラ基本情報");
        const auto it = messages.find(status);
        const std::vector<wxString> texts = {L"カメラID", "CAM01", L"ユーザーID", "USER01", L"FWバージョン", "0102",
                                             it == messages.end() ? wxString() : it->second};
        EXPECT_EQ(Texts(&dialog), texts);
        wxButton* settings = ButtonLabelled(&dialog, L"設定");
        ASSERT_NE(settings, nullptr);
        // IDs can be set in these three states only; in the others the button is there but
        // disabled.
        EXPECT_EQ(settings->IsEnabled(), status == PortState::IdUnset || status == PortState::IdChanged || status == PortState::Done);
        EXPECT_TRUE(ButtonLabelled(&dialog, L"閉じる")->IsEnabled());
    }
}

TEST_F(CameraDialogs, IdChecksRunInOrderAndTheFirstFailureIsShown)
{
    // The rows follow the order of the checks: both fields for emptiness, then the camera ID's
    // characters, its length of 5 and the refused 00000, then the user ID's characters and length
    // of 6. A row with two errors shows which comes first: 00000 with AB! fails for both IDs, and
    // the camera ID's message is the one shown.
    const struct {
        const wchar_t* camera_id;
        const wchar_t* user_id;
        wxString message;
    } cases[] = {
        {L"", L"ABC123", kEmpty},
        {L"AB123", L"", kEmpty},
        {L"AB!2", L"", kEmpty},  // empty user ID before a bad camera ID
        {L"AB!23", L"ABC123", kBadCharacters},
        {L"AB12３", L"ABC123", kBadCharacters},  // full-width digit: characters, not length
        {L"カメラ", L"ABC123", kBadCharacters},
        {L"AB 23", L"ABC123", kBadCharacters},
        {L"0000", L"ABC123", kCameraIdLength},
        {L"ABC123", L"ABC123", kCameraIdLength},
        {L"00000", L"ABC123", kUnusableCameraId},  // after the pattern and the length
        {L"00000", L"AB!", kUnusableCameraId},
        {L"AB123", L"ABC-23", kBadCharacters},
        {L"AB123", L"ＡBC123", kBadCharacters},
        {L"AB123", L"ABC12", kUserIdLength},  // even with a good camera ID
        {L"AB123", L"ABC1234", kUserIdLength},
    };
    // One dialog serves all rows, which also shows that a refused entry leaves it usable for the
    // next.
    MySettingsDialog* dialog = OpenSettings();
    const SettingsControls controls(dialog);
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.camera_id) + " / " + c.user_id);
        // ChangeValue() sets the text without sending a text event, unlike SetValue().
        controls.camera_id->ChangeValue(c.camera_id);
        controls.user_id->ChangeValue(c.user_id);
        const auto seen = Press(controls.set_ids);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].message, c.message);
        EXPECT_EQ(seen[0].title, kSettingsTitle);
        EXPECT_TRUE(seen[0].style & wxICON_EXCLAMATION);
        EXPECT_EQ(controls.camera_id->GetValue(), c.camera_id);  // the fields keep their contents
        EXPECT_EQ(controls.user_id->GetValue(), c.user_id);
        EXPECT_EQ(controls.Enabled(), 7);
        // ResultWindows() also returns hidden windows, so this shows that a refused entry does not
        // even prepare one.
        EXPECT_TRUE(ResultWindows(dialog).empty());
    }
    // Nothing was drained during the loop, so a request posted by any of the rows would still be
    // here.
    EXPECT_TRUE(Drain(queue_).empty());
}

TEST_F(CameraDialogs, PasswordChecksRunInOrderAndTheFirstFailureIsShown)
{
    // The old password is checked completely before the new one, characters before length, after
    // both were checked for emptiness. For example abc12! has the right length of 6 and is refused
    // for its characters, although x is also too short. The five full-width characters of the new
    // password in a later row are refused as characters, not for their number.
    const struct {
        const wchar_t* old_password;
        const wchar_t* new_password;
        wxString message;
    } cases[] = {
        {L"", L"abc123", kEmpty},
        {L"abc123", L"", kEmpty},
        {L"ab!", L"", kEmpty},
        {L"abc12!", L"x", kBadCharacters},
        {L"abc12３", L"abc123", kBadCharacters},
        {L"abc12", L"x", kPasswordLength},  // old password's length before the new one's characters
        {L"abc1234", L"abc123", kPasswordLength},
        {L"abc123", L"abc 12", kBadCharacters},
        {L"abc123", L"パスワード", kBadCharacters},
        {L"abc123", L"abc12", kPasswordLength},
        {L"abc123", L"abc1234", kPasswordLength},
    };
    MySettingsDialog* dialog = OpenSettings();
    const SettingsControls controls(dialog);
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.old_password) + " / " + c.new_password);
        controls.old_password->ChangeValue(c.old_password);
        controls.new_password->ChangeValue(c.new_password);
        const auto seen = Press(controls.change_password);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].message, c.message);
        EXPECT_EQ(seen[0].title, kSettingsTitle);
        EXPECT_TRUE(seen[0].style & wxICON_EXCLAMATION);
        EXPECT_EQ(controls.old_password->GetValue(), c.old_password);
        EXPECT_EQ(controls.new_password->GetValue(), c.new_password);
        EXPECT_EQ(controls.Enabled(), 7);
    }
    EXPECT_TRUE(Drain(queue_).empty());
}

TEST_F(CameraDialogs, TrailingLineBreakIsRefusedForItsCharacters)
{
    MySettingsDialog* dialog = OpenSettings();
    const SettingsControls controls(dialog);
    // With the line break the text has 5 characters, the right length, so only the check of the
    // characters can refuse it. That check is easy to get wrong: in many regular expression
    // dialects $ also matches just before a final line break.
    controls.camera_id->ChangeValue("AB12\n");
    // Without the line break the field would hold AB12, and the test would meet the length message
    // instead.
    ASSERT_EQ(controls.camera_id->GetValue(), "AB12\n") << "the field does not keep a line break";
    auto seen = Press(controls.set_ids);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, kBadCharacters);

    // The camera ID is made good first, because its checks come before those of the user ID. ABC12
    // with a line break again has the right length, 6.
    controls.camera_id->ChangeValue("AB123");
    controls.user_id->ChangeValue("ABC12\n");
    seen = Press(controls.set_ids);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, kBadCharacters);
    EXPECT_TRUE(Drain(queue_).empty());
}

TEST_F(CameraDialogs, UnchangedIdsDoNothing)
{
    MySettingsDialog* dialog = OpenSettings();
    const SettingsControls controls(dialog);
    // The fields start with the slot's IDs, so pressing the button at once asks for no change: no
    // message box, no request, and nothing disabled.
    EXPECT_EQ(controls.camera_id->GetValue(), "CAM01");
    EXPECT_EQ(controls.user_id->GetValue(), "USER01");
    EXPECT_TRUE(Press(controls.set_ids).empty());
    EXPECT_TRUE(Drain(queue_).empty());
    EXPECT_EQ(controls.Enabled(), 7);
    EXPECT_TRUE(ResultWindows(dialog).empty());

    // Changing only one of them is a change.
    controls.user_id->ChangeValue("USER02");
    // Press() returns message boxes only, so an empty list means the entry was accepted; the
    // request shows in the queue, which the check above had emptied.
    EXPECT_TRUE(Press(controls.set_ids).empty());
    EXPECT_EQ(Drain(queue_).size(), 1u);
}

TEST_F(CameraDialogs, ARequestIsPostedOnceAndTheDialogWaitsForItsAnswer)
{
    const struct {
        const char* name;
        int request;
        const char* first;
        const char* second;
        int result;
        const wchar_t* shown;
    } cases[] = {
        {"ids", MyMessage::SetIds, "AB123", "XY9876", MyMessage::Done, L"成功しました"},
        {"password", MyMessage::ChangePassword, "old123", "new456", MyMessage::Failed, L"失敗しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MySettingsDialog* dialog = OpenSettings();
        EXPECT_EQ(slot_.settings_dialog, dialog);
        const SettingsControls controls(dialog);
        // The two rows take the same path through different controls: the flag picks the pair of
        // fields and the button, and whether the passwords are cleared with the answer.
        const bool ids = c.request == MyMessage::SetIds;
        (ids ? controls.camera_id : controls.old_password)->ChangeValue(c.first);
        (ids ? controls.user_id : controls.new_password)->ChangeValue(c.second);
        wxButton* set = ids ? controls.set_ids : controls.change_password;

        // The real pointer is used because the test is about what an operator can still reach. The
        // first click has to disable all seven controls before the second one arrives.
        PointerClick(set);
        EXPECT_TRUE(driver_.seen().empty());
        EXPECT_EQ(controls.Enabled(), 0);
        PointerClick(set);  // a second click cannot reach the disabled button

        const auto posted = Drain(queue_);
        ASSERT_EQ(posted.size(), 1u);
        // Dock 2 and port 7 come from the slot as SetUp() filled it. The result is still 0, since
        // it belongs to the answer, and the two texts carry the fields in the order they stand in
        // the dialog.
        EXPECT_EQ(posted[0].dock_no, 2);
        EXPECT_EQ(posted[0].port_no, 7);
        EXPECT_EQ(posted[0].request, c.request);
        EXPECT_EQ(posted[0].result, 0);
        EXPECT_EQ(posted[0].text[0], c.first);
        EXPECT_EQ(posted[0].text[1], c.second);
        EXPECT_TRUE(posted[0].text[2].empty());
        EXPECT_TRUE(posted[0].text[3].empty());

        // The result window waits hidden for the answer.
        auto windows = ResultWindows(dialog);
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_FALSE(windows[0]->IsShown());

        // The answer, as the main window delivers it.
        if (!ids)
            dialog->ClearPasswordFields();
        dialog->EnableControls(true);
        dialog->ShowResult(c.shown);
        EXPECT_EQ(controls.Enabled(), 7);
        // In the round for the IDs the password fields were never filled, so this holds there
        // without ClearPasswordFields().
        EXPECT_TRUE(controls.old_password->IsEmpty());
        EXPECT_TRUE(controls.new_password->IsEmpty());
        EXPECT_TRUE(RunUntil([&] { return windows[0]->IsShownOnScreen(); }));
        // Not being modal, the result window leaves the settings dialog open to further entries.
        EXPECT_FALSE(windows[0]->IsModal());
        EXPECT_EQ(windows[0]->GetTitle(), L"設定");
        EXPECT_EQ(Texts(windows[0]), std::vector<wxString>{c.shown});
        EXPECT_NE(ButtonLabelled(windows[0], L"閉じる"), nullptr);

        // Closing the settings dialog takes its result windows along and
        // leaves the slot.
        wxWeakRef<wxWindow> result = windows[0];
        // The weak reference turns null when the window is deleted, which a plain pointer could
        // not show.
        dialog->Destroy();
        EXPECT_TRUE(Deleted(result));
        EXPECT_EQ(slot_.settings_dialog, nullptr);
    }
}

TEST_F(CameraDialogs, TheCloseBoxStillWorksWhileWaiting)
{
    MySettingsDialog dialog(parent_, slot_, &queue_);
    bool waiting = false;
    bool closed = false;
    // The step runs while ShowModal() below is blocking. It only records what it saw, and the
    // checks follow once the dialog has ended.
    driver_.Then([&](wxDialog*) {
        const SettingsControls controls(&dialog);
        controls.camera_id->ChangeValue("AB123");
        Click(controls.set_ids);
        waiting = controls.Enabled() == 0;
        dialog.Close();  // what the close box does
        closed = !dialog.IsModal();
        // If Close() had no effect, ShowModal() would never return. Ending the dialog here turns
        // that into a failed check below instead of a hanging test.
        if (!closed)
            dialog.EndModal(wxID_ABORT);
    });
    dialog.ShowModal();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(closed);
    EXPECT_EQ(slot_.settings_dialog, nullptr);  // a late answer only updates the slot
    EXPECT_EQ(Drain(queue_).size(), 1u);        // the request stays with the USB thread
}

TEST_F(CameraDialogs, EachRequestHasItsOwnResultWindow)
{
    MySettingsDialog* dialog = OpenSettings();
    const SettingsControls controls(dialog);
    controls.camera_id->ChangeValue("AB123");
    Click(controls.set_ids);
    dialog->EnableControls(true);
    dialog->ShowResult(L"成功しました");
    ASSERT_EQ(ResultWindows(dialog).size(), 1u);
    // Remembered by its address, because the order of the dialog's children is not relied on: the
    // second window is simply the one that is not this one.
    MyResultDialog* first = ResultWindows(dialog)[0];

    controls.old_password->ChangeValue("old123");
    controls.new_password->ChangeValue("new456");
    Click(controls.change_password);
    dialog->ClearPasswordFields();
    dialog->EnableControls(true);
    dialog->ShowResult(L"失敗しました");
    const auto windows = ResultWindows(dialog);
    ASSERT_EQ(windows.size(), 2u);
    MyResultDialog* second = windows[0] == first ? windows[1] : windows[0];
    EXPECT_TRUE(first->IsShown());
    // The second answer must go to the window of the second request; the first window keeps its
    // own text.
    EXPECT_EQ(Texts(first), std::vector<wxString>{L"成功しました"});
    EXPECT_TRUE(second->IsShown());
    EXPECT_EQ(Texts(second), std::vector<wxString>{L"失敗しました"});

    // "閉じる" destroys a result window; the other one stays.
    wxWeakRef<wxWindow> closed = first;
    Click(ButtonLabelled(first, L"閉じる"));
    EXPECT_TRUE(Deleted(closed));
    EXPECT_TRUE(second->IsShown());
    // Both requests are still there, because answering and closing the windows does not touch the
    // queue.
    EXPECT_EQ(Drain(queue_).size(), 2u);
}

TEST_F(CameraDialogs, AnAnswerForAnotherDialogsRequestDoesNotFail)
{
    // An earlier dialog of this port was closed while it waited.
    MySettingsDialog* earlier = OpenSettings();
    const SettingsControls earlier_controls(earlier);
    earlier_controls.camera_id->ChangeValue("AB123");
    Click(earlier_controls.set_ids);
    earlier->Destroy();
    // No events are run between Destroy() and this check, so the earlier dialog has to leave the
    // slot within that call, not at some later deletion. The next dialog can then enter itself.
    ASSERT_EQ(slot_.settings_dialog, nullptr);

    MySettingsDialog* dialog = OpenSettings();
    ASSERT_EQ(slot_.settings_dialog, dialog);
    const SettingsControls controls(dialog);
    dialog->ClearPasswordFields();
    dialog->EnableControls(true);
    // This dialog has posted nothing, so no hidden window waits for an answer: ShowResult() has to
    // bring up a window by itself.
    dialog->ShowResult(L"成功しました");
    EXPECT_EQ(controls.Enabled(), 7);
    const auto windows = ResultWindows(dialog);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0]->IsShown());
    EXPECT_EQ(Texts(windows[0]), std::vector<wxString>{L"成功しました"});

    // Its window closed, a further answer opens another one.
    wxWeakRef<wxWindow> closed = windows[0];
    Click(ButtonLabelled(windows[0], L"閉じる"));
    ASSERT_TRUE(Deleted(closed));
    dialog->ShowResult(L"失敗しました");
    ASSERT_EQ(ResultWindows(dialog).size(), 1u);
    EXPECT_EQ(Texts(ResultWindows(dialog)[0]), std::vector<wxString>{L"失敗しました"});
}

TEST_F(CameraDialogs, SuccessfulIdChangeIsReportedByTheInformationDialog)
{
    slot_.status = PortState::IdUnset;
    MyDialog info(parent_, slot_, &queue_);
    std::vector<wxString> after;
    bool settings_enabled_after = false;

    // Steps are used in the order in which the dialogs appear, and here they nest. The first step
    // clicks the button, which opens the settings dialog; the second step runs inside that click
    // and closes it; only then does the first step go on and read the information dialog's texts.
    driver_
        .Then([&](wxDialog* shown) {
            Click(ButtonLabelled(shown, L"設定"));  // the settings dialog runs in here
            after = Texts(shown);
            settings_enabled_after = ButtonLabelled(shown, L"設定")->IsEnabled();
            ModalDriver::Press(shown, wxID_CANCEL);  // "閉じる"
        })
        .Then([&](wxDialog* shown) {
            auto* dialog = dynamic_cast<MySettingsDialog*>(shown);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->GetTitle(), kSettingsTitle);
            EXPECT_EQ(dialog->GetParent(), &info);
            EXPECT_EQ(slot_.settings_dialog, dialog);
            const SettingsControls controls(dialog);
            controls.camera_id->ChangeValue("AB123");
            controls.user_id->ChangeValue("XY9876");
            Click(controls.set_ids);
            ASSERT_EQ(Drain(queue_).size(), 1u);
            // The main window's handling of a successful answer.
            slot_.camera_id = "AB123";
            slot_.user_id = "XY9876";
            dialog->EnableControls(true);
            dialog->ShowResult(L"成功しました");
            // Set while the settings dialog is still open, so the information dialog must read the
            // slot again after that dialog has closed, not when the request was made.
            slot_.status = PortState::IdChanged;
            ModalDriver::Press(dialog, wxID_CANCEL);  // "閉じる"
        });
    EXPECT_EQ(info.ShowModal(), wxID_CANCEL);
    // The information dialog and the settings dialog. The result window is not modal and does not
    // count.
    EXPECT_EQ(driver_.seen().size(), 2u);
    EXPECT_EQ(slot_.settings_dialog, nullptr);
    const std::vector<wxString> expected = {L"カメラID",     "AB123", L"ユーザーID", "XY9876",
                                            L"FWバージョン", "0102",  L"IDが変更されています"};
    EXPECT_EQ(after, expected);
    // IdChanged is one of the states in which the IDs can be set, so the operator can correct them
    // at once.
    EXPECT_TRUE(settings_enabled_after);
}

TEST_F(CameraDialogs, FailedIdChangeLeavesTheInformationDialogsMessage)
{
    // Done enables the settings button, and its message differs from the empty one, so a lost
    // message would be noticed.
    slot_.status = PortState::Done;
    MyDialog info(parent_, slot_, &queue_);
    std::vector<wxString> after;
    driver_
        .Then([&](wxDialog* shown) {
            Click(ButtonLabelled(shown, L"設定"));
            after = Texts(shown);
            ModalDriver::Press(shown, wxID_CANCEL);
        })
        .Then([&](wxDialog* shown) {
            auto* dialog = static_cast<MySettingsDialog*>(shown);
            const SettingsControls controls(dialog);
            controls.camera_id->ChangeValue("AB123");
            Click(controls.set_ids);
            // The slot is left alone, as a failed change alters neither the IDs nor the status.
            dialog->EnableControls(true);
            dialog->ShowResult(L"失敗しました");
            ModalDriver::Press(dialog, wxID_CANCEL);
        });
    info.ShowModal();
    // CAM01 is expected although AB123 was typed: the texts come from the slot, not from the
    // fields of the settings dialog.
    const std::vector<wxString> expected = {L"カメラID",     "CAM01", L"ユーザーID", "USER01",
                                            L"FWバージョン", "0102",  L"ファイル収集が完了しています"};
    EXPECT_EQ(after, expected);
}

}  // namespace
