// The settings tab on a frame of its own, with a configuration store in a
// temporary folder; its password prompt and message boxes are answered
// through the modal dialog hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <libusb.h>

#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/textctrl.h>

#include "settings/MyConfig.h"
#include "settings/MySettingsPanel.h"
#include "tests/dialogs/Windows.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

namespace {

// Serves both as the frame's caption and as the application name handed to the panel, which shows
// it as the first line of its version group.
const wxString kTitle = "Tesrin 8-Port Docking Station";
// Eleven numbers, each a zero-based index into one choice. The first is 4, so the resolution list
// shows its fifth entry, 1280x720 30P; the third is 6, which is the seventh recording length, 45
// minutes.
const wxString kDefaultBulk = "4,2,6,1,1,1,1,0,0,0,1";
const wxString kRestart = L"設定しました\n反映にはアプリケーションの再起動が必要です";
const wxString kWrongPassword = L"パスワードが間違っています";

// Collects the messages logged while it is the active target.
class LogLines : public wxLog {
public:
    std::vector<wxString> lines;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { lines.push_back(text); }
    // The base class would put a time stamp and a level prefix before the text. Passing the bare
    // message on lets the tests compare whole lines with ==.
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override
    {
        DoLogTextAtLevel(level, message);
    }
};

// Each test gets a new store in a new folder, calls Open() once the store holds what it needs, and
// then works the panel through simulated clicks. Results are checked in three places: the dialogs
// seen, the live config_ and the file as read back by Stored().
class SettingsPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log target goes in before the store is created, so messages from creating it land
        // here as well.
        log_ = new LogLines;
        previous_log_ = wxLog::SetActiveTarget(log_);
        config_ = std::make_unique<MyConfig>(true, Folder());
    }
    void TearDown() override
    {
        // frame_ is a weak reference and turns null once the window is deleted, so a test that
        // never opened a frame or already removed its own skips this. Destroy() on a top-level
        // window only schedules the deletion; Deleted() runs the idle processing that carries it
        // out.
        if (frame_) {
            frame_->Destroy();
            EXPECT_TRUE(Deleted(frame_));
        }
        // A scripted answer left over means that a dialog the test expected never appeared.
        EXPECT_TRUE(driver_.AllStepsUsed());
        // SetActiveTarget returns the target it replaces, here log_, which the fixture owns and
        // deletes. It comes after the frame is gone, so messages logged during window destruction
        // still have a live target.
        delete wxLog::SetActiveTarget(previous_log_);
    }

    wxString Folder() const { return wxString::FromUTF8(folder_.path().string()); }

    // The panel is a child of the frame and is deleted with it, after which panel_ must not be
    // used. It gets config_ as a raw pointer, so the store has to outlive the frame; TearDown sees
    // to that by removing the frame before the members are destroyed.
    MySettingsPanel* Open()
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, kTitle);
        panel_ = new MySettingsPanel(frame_, kTitle, config_.get());
        return panel_;
    }

    // The store as the next start reads it.
    std::unique_ptr<MyConfig> Stored() const
    {
        // A second object on the same folder takes its values from the file, so a change made only
        // in config_'s memory does not show up here.
        auto stored = std::make_unique<MyConfig>(false, Folder());
        EXPECT_TRUE(stored->Load());
        return stored;
    }

    std::vector<wxChoice*> BulkChoices() { return All<wxChoice>(Group(panel_, L"一括設定")); }
    // Found by position because its label switches between the edit and the apply wording as the
    // group is unlocked and locked.
    wxButton* EditButton() { return All<wxButton>(Group(panel_, L"一括設定")).at(0); }

    // The click is handled synchronously: by the time Click returns, the dialogs it raised have
    // been answered and recorded. Clearing first leaves only this press in the result.
    std::vector<ModalDriver::Seen> Press(wxButton* button)
    {
        driver_.ClearSeen();
        Click(button);
        return driver_.seen();
    }

    // A message box, or with icon 0 another dialog.
    void ExpectBox(const ModalDriver::Seen& seen, const wxString& caption, const wxString& message, long icon)
    {
        EXPECT_EQ(seen.title, caption);
        EXPECT_EQ(seen.message, message);
        // The style also carries other flags, such as the buttons, so only the icon bit is tested.
        if (icon) {
            EXPECT_TRUE(seen.style & icon) << seen.style;
        }
    }

    // Unlocks the bulk settings with the given password; returns what it showed.
    std::vector<ModalDriver::Seen> Unlock(const wxString& password)
    {
        // The answer must be queued before the press, because the prompt runs modally inside it.
        // One dialog in the result means the password was accepted; two mean that a refusal
        // followed the prompt.
        driver_.Then(ModalDriver::Type(password));
        return Press(EditButton());
    }

    // Declared first and so destroyed last, which keeps the folder in place until config_ is gone.
    TempFolder folder_;
    std::unique_ptr<MyConfig> config_;
    wxWeakRef<wxWindow> frame_;
    MySettingsPanel* panel_ = nullptr;
    ModalDriver driver_;
    LogLines* log_ = nullptr;
    wxLog* previous_log_ = nullptr;
};

TEST_F(SettingsPanel, BulkChoicesOfferTheCameraSettingsAndShowTheStoredString)
{
    // The rows follow the order on screen, which differs from the order of the stored numbers: the
    // codec is the third row but the tenth number.
    const struct {
        const wchar_t* label;
        std::vector<wxString> entries;
        const wchar_t* shown;  // for the default string
    } rows[] = {
        {L"解像度",
         {"2688x1512 30P", "2560x1440 30P", "2304x1296 30P", "1920x1080 30P", "1280x720 30P", "848x480 30P"},
         L"1280x720 30P"},
        {L"画質", {L"超高画質", L"高画質", L"標準"}, L"標準"},
        {L"コーデック", {"H.264", "H.265"}, L"H.264"},
        {L"録画分割時間", {L"1分", L"3分", L"5分", L"10分", L"15分", L"30分", L"45分"}, L"45分"},
        {L"ループ録画", {L"オフ", L"オン"}, L"オン"},
        {L"赤外線", {L"手動", L"自動"}, L"自動"},
        {L"手振れ補正", {L"オフ", L"オン"}, L"オン"},
        {L"歪み補正", {L"オフ", L"オン"}, L"オン"},
        {L"音量", {"0", "3", "6", "9", "12"}, L"3"},
        {L"GPS", {L"オフ", L"オン"}, L"オフ"},
        {L"Wi-Fi", {L"オフ", L"オン (STA)", L"オン (AP)"}, L"オフ"},
    };
    ASSERT_EQ(config_->bulk_settings, kDefaultBulk);
    Open();
    const auto choices = BulkChoices();
    const auto labels = Texts(Group(panel_, L"一括設定"));
    // Both sizes are asserted before the loop, since it indexes labels and rows by the position of
    // the choice.
    ASSERT_EQ(choices.size(), std::size(rows));
    ASSERT_EQ(labels.size(), std::size(rows));
    for (size_t i = 0; i < choices.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(labels[i], rows[i].label);
        const wxArrayString entries = choices[i]->GetStrings();
        EXPECT_EQ(std::vector<wxString>(entries.begin(), entries.end()), rows[i].entries);
        EXPECT_EQ(choices[i]->GetStringSelection(), rows[i].shown);
        EXPECT_FALSE(choices[i]->IsEnabled());
    }
    EXPECT_EQ(EditButton()->GetLabel(), L"編集");
}

TEST_F(SettingsPanel, ApplyingStoresTheSelectionsWithMinusOneForNone)
{
    // In the second case 6 lies past the six resolutions and becomes -1, while abc is read as 0
    // and so selects the first entry rather than none. In the last case three numbers are given
    // and the other eight positions come back as -1.
    const struct {
        const char* stored;
        const char* applied;
    } cases[] = {
        {"4,2,6,1,1,1,1,0,0,0,1", "4,2,6,1,1,1,1,0,0,0,1"},    // unchanged: saved again all the same
        {"6,-1,abc,1,1,1,1,0,0,0,1", "-1,-1,0,1,1,1,1,0,0,0,1"},  // outside, negative, not a number
        {"4,3,6,1,1,1,1,0,3,2,5", "4,-1,6,1,1,1,1,0,-1,-1,-1"},  // quality 3 is not offered
        {"0,1,2", "0,1,2,-1,-1,-1,-1,-1,-1,-1,-1"},               // missing positions select nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The string has to be in the store before Open(), as the panel fills its choices from it.
        config_->bulk_settings = c.stored;
        config_->Save();
        Open();
        // Drops what saving and opening logged, so that the comparison below sees the apply step
        // alone.
        log_->lines.clear();
        EXPECT_TRUE(Unlock("418350").size() == 1);  // the prompt only
        driver_.ClearSeen();
        // The same button now applies: the first press unlocked the group, the second stores the
        // selections and shows the restart notice.
        const auto seen = Press(EditButton());
        ASSERT_EQ(seen.size(), 1u);
        ExpectBox(seen[0], L"一括設定", kRestart, wxICON_INFORMATION);
        EXPECT_EQ(config_->bulk_settings, c.applied);
        EXPECT_EQ(Stored()->bulk_settings, c.applied);
        EXPECT_EQ(log_->lines, std::vector<wxString>{L"一括設定を編集しました"});
        // The next round's Open() overwrites frame_, so this window must be gone first or nothing
        // would be left to clean it up.
        frame_->Destroy();
        ASSERT_TRUE(Deleted(frame_));
    }
}

TEST_F(SettingsPanel, TheBulkSettingsUnlockOnlyWithTheApplicationPassword)
{
    Open();
    bool masked = false;
    // Runs while the prompt is open. Cancelling must end the attempt quietly, so exactly one
    // dialog is expected and no wrong-password box.
    driver_.Then([&](wxDialog* prompt) {
        masked = dynamic_cast<wxPasswordEntryDialog*>(prompt) != nullptr;
        ModalDriver::Press(prompt, wxID_CANCEL);
    });
    auto seen = Press(EditButton());
    ASSERT_EQ(seen.size(), 1u);
    ExpectBox(seen[0], L"一括設定", L"編集にはパスワードの入力が必要です", 0);
    EXPECT_TRUE(masked);
    EXPECT_EQ(EditButton()->GetLabel(), L"編集");

    // An empty entry confirmed with OK counts as a wrong password, not as a cancel, and a trailing
    // space is not trimmed away.
    for (const char* wrong : {"418351", "", "418350 "}) {
        seen = Unlock(wrong);
        ASSERT_EQ(seen.size(), 2u);
        ExpectBox(seen[1], L"一括設定", kWrongPassword, wxICON_WARNING);
        EXPECT_EQ(EditButton()->GetLabel(), L"編集");
        for (wxChoice* choice : BulkChoices())
            EXPECT_FALSE(choice->IsEnabled());
    }

    seen = Unlock("418350");
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(EditButton()->GetLabel(), L"設定");
    for (wxChoice* choice : BulkChoices())
        EXPECT_TRUE(choice->IsEnabled());

    // A changed choice is stored at its position (codec is the third row,
    // position 9), and the group locks again.
    BulkChoices()[2]->SetSelection(1);
    // The resolution is both the first row and the first number, so the stored string begins with
    // 0; the nine numbers not touched here keep their defaults.
    BulkChoices()[0]->SetSelection(0);
    driver_.Then(ModalDriver::Ok());
    Click(EditButton());
    EXPECT_EQ(Stored()->bulk_settings, "0,2,6,1,1,1,1,0,0,1,1");
    EXPECT_EQ(EditButton()->GetLabel(), L"編集");
    for (wxChoice* choice : BulkChoices())
        EXPECT_FALSE(choice->IsEnabled());
}

TEST_F(SettingsPanel, RecordingFilesAreCheckedThenSaved)
{
    // A folder other than the store's own, so that the old and the new destination can be told
    // apart.
    TempFolder target;
    const wxString existing = wxString::FromUTF8(target.path().string());
    // The refused paths come first, so the file must still hold the original folder after each of
    // them; only the last case changes it.
    const struct {
        wxString typed;
        const wchar_t* message;
        long icon;
    } cases[] = {
        {"", L"保存先フォルダが未入力です", wxICON_WARNING},
        {existing + "/missing", L"保存先が存在しません", wxICON_WARNING},
        {existing, kRestart.wc_str(), wxICON_INFORMATION},
    };
    config_->save_folder = Folder();
    config_->save_method = SaveMethod::Move;
    config_->same_name_policy = SameNamePolicy::Skip;
    config_->Save();
    Open();
    wxStaticBox* group = Group(panel_, L"録画ファイル");
    auto* picker = All<wxDirPickerCtrl>(group).at(0);
    const auto choices = All<wxChoice>(group);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(picker->GetPath(), Folder());
    EXPECT_EQ(choices[0]->GetStringSelection(), L"移動");
    EXPECT_EQ(choices[1]->GetStringSelection(), L"スキップ");
    // The browse button is the picker's own, not a separate control.
    EXPECT_EQ(ButtonLabelled(group, L"開く"), picker->GetPickerCtrl());
    // Changed once before the loop: the selection has to survive both refusals and be saved along
    // with the accepted folder.
    choices[1]->SetSelection(1);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // SetValue sends a text event, as typing does, which is how the picker learns the new
        // path.
        picker->GetTextCtrl()->SetValue(c.typed);  // typed, not browsed
        const auto seen = Press(ButtonLabelled(group, L"設定"));
        ASSERT_EQ(seen.size(), 1u);
        ExpectBox(seen[0], L"録画ファイル", c.message, c.icon);
        if (c.icon == wxICON_WARNING) {
            EXPECT_EQ(Stored()->save_folder, Folder());
        }
    }
    const auto stored = Stored();
    EXPECT_EQ(stored->save_folder, existing);
    EXPECT_EQ(stored->save_method, SaveMethod::Move);
    EXPECT_EQ(stored->same_name_policy, SameNamePolicy::Overwrite);
}

TEST_F(SettingsPanel, PasswordChangeChecksRunInOrder)
{
    // Several rows break more than one rule, and the message shows which check comes first: empty
    // fields, current password, match, allowed characters, length. "a!" is both too short and has
    // a bad character, and the character is reported. Five characters are too few, while the six
    // of abc123 pass further down. The comparison is case-sensitive.
    const struct {
        const wchar_t* current;
        const wchar_t* next;
        const wchar_t* confirm;
        const wchar_t* message;
    } cases[] = {
        {L"", L"abc123", L"abc123", L"未入力の項目があります"},
        {L"418350", L"abc123", L"", L"未入力の項目があります"},
        {L"bad", L"", L"", L"未入力の項目があります"},
        {L"418351", L"abc", L"xyz", L"パスワードが間違っています"},  // wrong, and the new ones differ
        {L"418350", L"abc123", L"ABC123", L"パスワードが一致しません"},
        {L"418350", L"abc 123", L"abc 123", L"使用できない文字が含まれています"},
        {L"418350", L"ａbc123", L"ａbc123", L"使用できない文字が含まれています"},
        {L"418350", L"パスワード", L"パスワード", L"使用できない文字が含まれています"},
        {L"418350", L"abc12\n", L"abc12\n", L"使用できない文字が含まれています"},
        {L"418350", L"a!", L"a!", L"使用できない文字が含まれています"},
        {L"418350", L"abc12", L"abc12", L"パスワードが短すぎます"},
    };
    Open();
    wxStaticBox* group = Group(panel_, L"パスワード変更");
    const auto fields = All<wxTextCtrl>(group);
    ASSERT_EQ(fields.size(), 3u);
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.current) + " / " + c.next + " / " + c.confirm);
        const wchar_t* texts[] = {c.current, c.next, c.confirm};
        for (size_t i = 0; i < 3; ++i)
            fields[i]->ChangeValue(texts[i]);
        const auto seen = Press(ButtonLabelled(group, L"変更"));
        ASSERT_EQ(seen.size(), 1u);
        ExpectBox(seen[0], L"パスワード変更", c.message, wxICON_WARNING);
        // A refusal leaves the entries in place for correction.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(fields[i]->GetValue(), texts[i]);
    }
    EXPECT_TRUE(Stored()->CheckPassword("418350"));
    // Refused attempts are shown to the user but leave no log line.
    EXPECT_TRUE(log_->lines.empty());

    // Accepted: saved, reported, logged, the fields emptied; the lock takes
    // the new password at once.
    for (wxTextCtrl* field : fields)
        field->ChangeValue("abc123");
    // The loop above put the new password into all three fields; the first one must hold the
    // current password.
    fields[0]->ChangeValue("418350");
    const auto seen = Press(ButtonLabelled(group, L"変更"));
    ASSERT_EQ(seen.size(), 1u);
    ExpectBox(seen[0], L"パスワード変更", L"パスワードを変更しました", wxICON_INFORMATION);
    EXPECT_EQ(log_->lines, std::vector<wxString>{L"パスワードを変更しました"});
    for (wxTextCtrl* field : fields)
        EXPECT_TRUE(field->IsEmpty());
    EXPECT_TRUE(Stored()->CheckPassword("abc123"));
    EXPECT_FALSE(Stored()->CheckPassword("418350"));
    ASSERT_EQ(Unlock("418350").size(), 2u);
    EXPECT_EQ(Unlock("abc123").size(), 1u);
    EXPECT_EQ(EditButton()->GetLabel(), L"設定");
}

// config.ini cannot be written: the change is reported and logged as failed,
// and the password that the file still holds stays in force.
TEST_F(SettingsPanel, PasswordThatCannotBeStoredIsReportedAndNotTaken)
{
    Open();
    wxStaticBox* group = Group(panel_, L"パスワード変更");
    const auto fields = All<wxTextCtrl>(group);
    ASSERT_EQ(fields.size(), 3u);
    const wxString texts[] = {"418350", "abc123", "abc123"};
    for (size_t i = 0; i < 3; ++i)
        fields[i]->ChangeValue(texts[i]);
    std::vector<ModalDriver::Seen> seen;
    {
        // The limit ends with this block, so the later checks run without it.
        FileSizeLimit limit(16);
        seen = Press(ButtonLabelled(group, L"変更"));
    }
    ASSERT_EQ(seen.size(), 1u);
    ExpectBox(seen[0], L"パスワード変更", L"パスワードを変更できませんでした", wxICON_WARNING);
    // Other lines may precede the panel's own, so only the last one is compared.
    ASSERT_FALSE(log_->lines.empty());
    EXPECT_EQ(log_->lines.back(), L"パスワードを変更できませんでした");
    EXPECT_EQ(std::count(log_->lines.begin(), log_->lines.end(), L"パスワードを変更しました"), 0);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(fields[i]->GetValue(), texts[i]);

    // The file and the running panel must agree: the old password is still stored, and the lock
    // still refuses the new one.
    EXPECT_TRUE(Stored()->CheckPassword("418350"));
    EXPECT_EQ(Unlock("abc123").size(), 2u);  // refused
    EXPECT_EQ(Unlock("418350").size(), 1u);
}

// Settings that config.ini cannot take are reported, logged and not taken:
// the store keeps what the file holds, and the bulk group stays open.
TEST_F(SettingsPanel, SettingsThatCannotBeStoredAreReportedAndNotTaken)
{
    TempFolder target;
    config_->save_folder = Folder();
    config_->Save();
    Open();
    ASSERT_EQ(Unlock("418350").size(), 1u);
    // Differs from the stored index 4, so a value wrongly taken over would show in the comparisons
    // with before.
    BulkChoices()[0]->SetSelection(0);
    wxStaticBox* recording = Group(panel_, L"録画ファイル");
    All<wxDirPickerCtrl>(recording).at(0)->GetTextCtrl()->SetValue(wxString::FromUTF8(target.path().string()));
    const wxString before = Stored()->bulk_settings;

    const struct {
        wxButton* button;
        const wchar_t* title;
    } cases[] = {{EditButton(), L"一括設定"}, {ButtonLabelled(recording, L"設定"), L"録画ファイル"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        log_->lines.clear();
        std::vector<ModalDriver::Seen> seen;
        {
            FileSizeLimit limit(16);
            seen = Press(c.button);
        }
        ASSERT_EQ(seen.size(), 1u);
        ExpectBox(seen[0], c.title, L"設定を保存できませんでした", wxICON_WARNING);
        ASSERT_FALSE(log_->lines.empty());  // after the toolkit's own line about the file
        EXPECT_EQ(log_->lines.back(), L"設定を保存できませんでした");
        EXPECT_EQ(std::count(log_->lines.begin(), log_->lines.end(), L"一括設定を編集しました"), 0);
        // Both settings are checked in both rounds, so a failed save in one group must not let the
        // other group's pending edit through either.
        EXPECT_EQ(config_->bulk_settings, before);
        EXPECT_EQ(config_->save_folder, Folder());
        EXPECT_EQ(Stored()->bulk_settings, before);
        EXPECT_EQ(Stored()->save_folder, Folder());
    }
    EXPECT_EQ(EditButton()->GetLabel(), L"設定");  // still open for another try
}

TEST_F(SettingsPanel, ShowsTheVersionsOfTheApplicationAndItsLibraries)
{
    Open();
    const auto version = Texts(Group(panel_, L"バージョン情報"));
    ASSERT_EQ(version.size(), 4u);
    EXPECT_EQ(version[0], kTitle);
    EXPECT_EQ(version[1], "0.0.4");
    EXPECT_TRUE(version[2].StartsWith("Copyright")) << version[2];
    EXPECT_EQ(version[3], "");

    // Both versions are asked of the libraries at run time, not taken from header macros, so the
    // panel has to report what is actually loaded.
    const libusb_version* usb = libusb_get_version();
    const wxVersionInfo wx = wxGetLibraryVersionInfo();
    const std::vector<wxString> oss = {
        "libusb",
        wxString::Format("%d.%d.%d.%d", usb->major, usb->minor, usb->micro, usb->nano),
        "LGPL-2.1 license",
        "wxWidgets",
        wxString::Format("%d.%d.%d.%d", wx.GetMajor(), wx.GetMinor(), wx.GetMicro(), wx.GetRevision()),
        "wxWindows Library Licence",
    };
    EXPECT_EQ(Texts(Group(panel_, L"OSS情報")), oss);
    EXPECT_TRUE(oss[4].StartsWith("3.2."));
}

TEST_F(SettingsPanel, QuitAsksTheMainWindowToCloseLikeItsCloseBox)
{
    Open();
    std::vector<bool> closes;  // whether each close could be refused
    // Vetoing keeps the frame alive for the checks below. TearDown is not held up by this handler,
    // because Destroy() sends no close event.
    frame_->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
        closes.push_back(event.CanVeto());
        event.Veto();
    });
    Click(ButtonLabelled(panel_, L"アプリケーション終了"));
    // Exactly one close request, and one that can be refused; a forced close would have recorded
    // false.
    EXPECT_EQ(closes, std::vector<bool>{true});
    EXPECT_TRUE(frame_);
}

}  // namespace
