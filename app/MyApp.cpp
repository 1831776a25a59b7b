#include "app/MyApp.h"

#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "settings/AppInfo.h"
#include "app/MyFrame.h"
#include "app/MySaveFolderDialog.h"
#include "collection/MyVolumeThread.h"
#include "platform/PathText.h"
#include "platform/System.h"
#include "logging/Logging.h"
#include "settings/MyConfig.h"
#include "settings/SaveFolderText.h"
#include "supervision/SaveFolder.h"

namespace {

// Start-up messages: modal, no parent, the application title as caption, a
// warning icon and one OK button.
void ShowStartupMessage(const wxString& text)
{
    wxMessageDialog box(nullptr, text, AppTitle, wxOK | wxICON_EXCLAMATION | wxCENTRE);
    box.ShowModal();
}

}  // namespace

MyApp::MyApp() = default;
MyApp::~MyApp() = default;

bool MyApp::IsAnotherInstanceRunning(bool& failed) const
{
    failed = false;
    const wxString own = wxString::FromUTF8(platform::ExecutablePath().filename().string());
    const auto names = platform::RunningProcessNames();
    if (!names) {
        failed = true;
        return false;
    }
    int count = 0;
    for (const std::string& name : *names)
        if (wxString::FromUTF8(name).IsSameAs(own, false))
            ++count;
    return count > 1;  // this process is one of them
}

bool MyApp::ResetRequested() const
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] == "--reset-config")
            return true;
    return false;
}

bool MyApp::Login()
{
    wxPasswordEntryDialog prompt(nullptr, L"パスワードを入力してください", AppTitle, wxEmptyString,
                                 wxOK | wxCANCEL | wxCENTRE);
    if (prompt.ShowModal() != wxID_OK)
        return false;
    if (!config_->CheckPassword(prompt.GetValue())) {
        wxLogMessage(L"アプリケーションのログインに失敗しました");
        ShowStartupMessage(L"パスワードが間違っています\nアプリケーションを終了します");
        return false;
    }
    wxLogMessage(L"アプリケーションにログインしました");
    return true;
}

bool MyApp::EnsureSaveFolder()
{
    if (!config_->save_folder.empty() && platform::IsDirectory(PathFromText(config_->save_folder)))
        return true;

    // A folder on a network drive mapped in the operator's own session is
    // not visible here: the dialog says so.
    const wxString hint = config_->save_folder.empty() ? wxString() : InvisibleDriveHint(config_->save_folder);
    if (!hint.empty())
        wxLogMessage(L"保存先が存在しません (%s)", config_->save_folder);
    MySaveFolderDialog dialog(hint);
    if (dialog.ShowModal() != wxID_OK) {
        ShowStartupMessage(L"録画ファイルの保存先が設定されませんでした\nアプリケーションを終了します");
        return false;
    }
    const wxString path = dialog.GetPath();
    if (!platform::IsDirectory(PathFromText(path))) {
        wxLogMessage(L"保存先が存在しません");
        ShowStartupMessage(MissingSaveFolderText(path) + L"\nアプリケーションを終了します");
        return false;
    }
    config_->save_folder = path;
    config_->Save();
    return true;
}

bool MyApp::OnInit()
{
    // The command line is read by hand: the only switch is "--reset-config"
    // and every other argument is ignored, so the toolkit's parser stays out.
    bool snapshot_failed = false;
    const bool another = IsAnotherInstanceRunning(snapshot_failed);
    if (snapshot_failed) {
        ShowStartupMessage(L"システムエラー");
        return false;
    }
    if (another) {
        ShowStartupMessage(L"アプリケーションは既に起動しています");
        return false;
    }

    SetupLogging();

    config_ = std::make_unique<MyConfig>(ResetRequested());
    if (!config_->Load()) {
        ShowStartupMessage(L"設定をロードできませんでした\nアプリケーションを終了します");
        return false;
    }

    if (!Login())
        return false;
    if (!EnsureSaveFolder())
        return false;

    SaveFolder = config_->save_folder;
    config_->Save();

    auto* frame = new MyFrame(AppTitle, config_.get());
    frame->Show();
    wxLogMessage(L"アプリケーションを開始しました");

    // The scanner takes the saving method and the same-name handling once,
    // here; a change on the settings tab applies from the next start.
    Engine& workers = frame->Workers();
    auto scanner = std::make_unique<MyVolumeThread>(workers.Ports(), config_->save_method, config_->same_name_policy);
    if (!workers.StartScanner(std::move(scanner))) {
        wxMessageDialog box(nullptr, L"システムエラー: Run() failed", "Message", wxOK | wxICON_INFORMATION);
        box.ShowModal();
        // The window goes, and the workers with it, before the process ends.
        frame->Destroy();
        return false;
    }
    return true;
}
