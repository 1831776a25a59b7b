#pragma once
// Starts the toolkit with a display once for a GUI test program.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static char name[] = "gui-test";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        wxApp::SetInstance(new wxApp);
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
        ASSERT_TRUE(wxTheApp->CallOnInit());
    }
    void TearDown() override { wxEntryCleanup(); }
};

inline ::testing::Environment* const gui_environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
