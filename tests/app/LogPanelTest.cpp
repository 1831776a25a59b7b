#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/textctrl.h>

#include "settings/Logging.h"
#include "settings/MyLogPanel.h"
#include "tests/support/GuiEnvironment.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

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
    EXPECT_EQ(shown.Find(L"アプリケーションを起動します"), wxNOT_FOUND);

    Click(panel, L"クリア");
    EXPECT_TRUE(panel->LogText()->IsEmpty());
    wxLogMessage("after clear");
    EXPECT_EQ(panel->LogText()->GetValue().Freq('\n'), 1u);
    EXPECT_TRUE(panel->LogText()->GetValue().EndsWith(": after clear\n"));

    delete frame;
    wxLogMessage("after the tab");

    const std::string file = FileText(folder.path());
    for (const char* line : {"アプリケーションを起動します (0.0.4)", "[1:2] カメラ切断", "after clear", "after the tab"})
        EXPECT_NE(file.find(line), std::string::npos) << line;
    delete wxLog::SetActiveTarget(nullptr);
}
