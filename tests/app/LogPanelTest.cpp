/*
 * Checks which wxLogMessage lines reach the log file and which reach the panel's text control.
 * Each test starts logging in a temporary folder, puts a MyLogPanel in a frame, then logs or
 * clicks and compares the panel, the file or a dialog with what is expected. The active wxLog
 * target is shared by the whole process, so a test deletes its frame first and then the target.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "logging/Logging.h"
#include "app/MyLogPanel.h"
#include "tests/support/GuiEnvironment.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Joins the entries of Log in directory order, which is unspecified, so comparing line order
// relies on a single file being there.
std::string FileText(const fs::path& folder)
{
    std::string all;
    for (const auto& entry : fs::directory_iterator(folder / "Log")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

// Looks at direct children only. ProcessEvent runs the handler before returning, so callers can
// check its effect at once. FAIL leaves this function, not the calling test.
void Click(wxWindow* parent, const wxString& label)
{
    for (wxWindow* child : parent->GetChildren())
        if (auto* button = dynamic_cast<wxButton*>(child); button && button->GetLabel() == label) {
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
            return;
        }
    FAIL() << "no button " << label;
}

}  // namespace

TEST(LogPanel, ShowsLinesFromItsCreationOnAndHandsTheFileBackWhenDestroyed)
{
    TempFolder folder;
    SetupLogging(wxString::FromUTF8(folder.path().string()), wxDateTime::Now(), nullptr);

    auto* frame = new wxFrame(nullptr, wxID_ANY, "log");
    auto* panel = new MyLogPanel(frame);
    wxLogMessage(L"[1:2] カメラ切断");
    const wxString shown = panel->LogText()->GetValue();
    EXPECT_TRUE(shown.EndsWith(L": [1:2] カメラ切断\n")) << shown;
    // The start-up line was logged before the panel existed, so only the file holds it.
    EXPECT_EQ(shown.Find(L"アプリケーションを起動します"), wxNOT_FOUND);

    Click(panel, L"クリア");
    EXPECT_TRUE(panel->LogText()->IsEmpty());
    wxLogMessage("after clear");
    // A count of one shows that the cleared line did not come back.
    EXPECT_EQ(panel->LogText()->GetValue().Freq('\n'), 1u);
    EXPECT_TRUE(panel->LogText()->GetValue().EndsWith(": after clear\n"));

    delete frame;
    wxLogMessage("after the tab");

    const std::string file = FileText(folder.path());
    for (const char* line : {"アプリケーションを起動します (0.0.4)", "[1:2] カメラ切断", "after clear", "after the tab"})
        EXPECT_NE(file.find(line), std::string::npos) << line;
    // SetActiveTarget returns the previous target, which the caller then owns.
    delete wxLog::SetActiveTarget(nullptr);
}

// Worker threads log while the tab exists: their lines reach the tab only
// through the main thread's event queue, and then in the file's order.
TEST(LogPanel, ShowsTheLinesOfEveryThreadInTheOrderOfTheFile)
{
    TempFolder folder;
    SetupLogging(wxString::FromUTF8(folder.path().string()), wxDateTime::Now(), nullptr);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "log");
    auto* panel = new MyLogPanel(frame);

    constexpr int kThreads = 3;
    constexpr int kLines = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([t] {
            // Lives until the lambda ends, so it is destroyed before join returns.
            ThreadLogging logging;
            for (int i = 0; i < kLines; ++i)
                wxLogMessage(L"[%d:1] 行 %d", t + 1, i);
        });
    for (std::thread& worker : workers)
        worker.join();
    // Not shown yet: only the main thread shows lines.
    EXPECT_TRUE(panel->LogText()->IsEmpty());

    const std::string file = FileText(folder.path());
    // Drops the first line, logged before the panel was created, leaving 3 * 100 = 300 lines.
    // Without a newline, npos + 1 wraps to 0 and keeps everything.
    const std::string since_panel = file.substr(file.find('\n') + 1);
    // No event loop runs here, so queued events are pumped by hand, for at most 200 rounds of 5
    // ms, about a second.
    for (int i = 0; i < 200 && panel->LogText()->GetValue().utf8_string() != since_panel; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxMilliSleep(5);
    }
    EXPECT_EQ(panel->LogText()->GetValue().utf8_string(), since_panel);
    EXPECT_EQ(std::count(since_panel.begin(), since_panel.end(), '\n'), kThreads * kLines);

    delete frame;
    delete wxLog::SetActiveTarget(nullptr);
}

// Without a program to show folders (no xdg-open on the search path) the
// button says so, naming the folder, instead of doing nothing.
TEST(LogPanel, OpeningTheFolderWithoutAProgramForItSaysSo)
{
    TempFolder folder;
    SetupLogging(wxString::FromUTF8(folder.path().string()), wxDateTime::Now(), nullptr);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "log");
    auto* panel = new MyLogPanel(frame);
    const wxString path = wxGetenv("PATH");
    wxSetEnv("PATH", wxString::FromUTF8(folder.path().string()));
    ModalDriver driver;
    // Queued before the click, because Click returns only once the modal dialog has closed.
    driver.Then(ModalDriver::Ok());
    Click(panel, L"ログフォルダを開く");
    // Restored before the ASSERT, which could leave the test early with PATH still changed.
    wxSetEnv("PATH", path);
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_EQ(driver.seen()[0].title, L"フォルダを開く");
    EXPECT_TRUE(driver.seen()[0].message.StartsWith(L"フォルダを開くプログラムが見つかりません\n"));
    EXPECT_TRUE(driver.seen()[0].message.EndsWith(LogFolder)) << driver.seen()[0].message;
    delete frame;
    delete wxLog::SetActiveTarget(nullptr);
}
