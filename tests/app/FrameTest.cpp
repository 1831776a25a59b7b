// The main window against a simulated machine with two docking stations and
// no camera: thread events queued to the real window change its dock list.
// Then on one station with a camera being collected: every way the window
// goes ends the workers first.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/weakref.h>

#include "NativeWindow.h"
#include "SimHarness.h"
#include "app/MyFrame.h"
#include "app/MyListPanel.h"
#include "app/MyStatusBar.h"
#include "app/PortLabels.h"
#include <wx/gauge.h>
#include <wx/stattext.h>
#include "camera/Services.h"
#include "camera/Timing.h"
#include "collection/MyVolumeThread.h"
#include "settings/MyConfig.h"
#include "supervision/PortState.h"
#include "supervision/SaveFolder.h"
#include "supervision/ThreadEvents.h"
#include "tests/collection/Recorders.h"
#include "tests/support/GuiEnvironment.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/TempFolder.h"

namespace {

// The workers' log records go to the standard error stream, not to the
// toolkit's default in a GUI program: message boxes waiting for a click.
class StderrLog : public ::testing::Environment {
public:
    // SetActiveTarget returns the target it replaces and leaves it to the caller, who deletes it
    // here.
    void SetUp() override { delete wxLog::SetActiveTarget(new wxLogStderr); }
};

::testing::Environment* const stderr_log = ::testing::AddGlobalTestEnvironment(new StderrLog);

// Expected button backgrounds, compared as exact RGB values. Light red covers the collection and
// the way back to simple mode after it.
const wxColour kYellow(255, 241, 171), kBlueGrey(175, 180, 219), kGreen(185, 208, 139), kLightRed(245, 177, 170);

// One window serves all tests of this fixture, so what one test leaves in a slot is there for the
// next. Tests that come before the counting of ports set theirs back to Empty.
class FrameTest : public ::testing::Test {
protected:
    // The simulated machine is loaded before the window is made, so that the window finds both
    // stations.
    static void SetUpTestSuite()
    {
        // With nothing docked, no camera's own events mix with the states that the tests queue.
        simtest::Json world = {{"hubs", simtest::Json::array({{{"name", "dock1"}, {"kind", "station"}, {"bus", 1}, {"path", {1}}},
                                                              {{"name", "dock2"}, {"kind", "station"}, {"bus", 1}, {"path", {2}}}})},
                               {"drives", simtest::Json::array({{{"letter", "C"}, {"type", "fixed"}}})}};
        simtest::Daemon::Get().Load(world);
        folder_ = new TempFolder;
        config_ = new MyConfig(true, wxString::FromUTF8(folder_->path().string()));
        frame_ = new MyFrame("Tesrin 8-Port Docking Station", config_);
        frame_->Show();
    }
    // The window goes while the settings it was given and their folder still exist.
    static void TearDownTestSuite()
    {
        delete frame_;
        frame_ = nullptr;
    }

    // Queues a port state as a worker does and lets the window handle it.
    void State(int dock, int port, PortState code, const wxString& text = {}, const PortNote& note = {})
    {
        // Uses the workers' own way to the window, so the packing of the event is tested along
        // with its handling. The casts are needed because the braces refuse to narrow an int to
        // the address's 8-bit numbers.
        PostPortState(*frame_->Events(), {static_cast<std::uint8_t>(dock), static_cast<std::uint8_t>(port)}, code, text,
                      note);
        // No event loop runs between the steps of a test; this handles the queued event now, so
        // the caller can check the slot on its next line.
        wxTheApp->ProcessPendingEvents();
    }
    void Bytes(int dock, int port, const ByteProgress& bytes)
    {
        PostBytes(*frame_->Events(), {static_cast<std::uint8_t>(dock), static_cast<std::uint8_t>(port)}, bytes);
        wxTheApp->ProcessPendingEvents();
    }
    // The button's label as one line without blanks: folded to the
    // button's width (at blanks where there are some), it reads whole again.
    static wxString Unfolded(const wxString& text)
    {
        wxString label = text;
        label.Replace("\n", "");
        label.Replace(" ", "");
        return label;
    }
    // Reads the button's own text, which can hold more than slot.label: the cause of a hold, or
    // the share of bytes.
    static wxString Unfolded(const PortSlot& slot) { return Unfolded(slot.button->GetLabel()); }
    void Progress(int dock, int port, const wxString& text)
    {
        PostProgress(*frame_->Events(), {static_cast<std::uint8_t>(dock), static_cast<std::uint8_t>(port)}, text);
        wxTheApp->ProcessPendingEvents();
    }
    // Only for ports that have a button: FindSlot gives null for any other, and the result is
    // dereferenced here.
    PortSlot& Slot(int dock, int port) { return *frame_->ListPanel()->FindSlot(dock, port); }

    // Static because SetUpTestSuite fills them before any fixture object exists.
    static TempFolder* folder_;
    static MyConfig* config_;
    static MyFrame* frame_;
};

TempFolder* FrameTest::folder_ = nullptr;
MyConfig* FrameTest::config_ = nullptr;
MyFrame* FrameTest::frame_ = nullptr;

// Expects all sixteen ports untouched, so it has to run before the tests that leave a port in
// another state.
TEST_F(FrameTest, BuildsThreeTabsAndOneGroupPerStation)
{
    ASSERT_EQ(frame_->Notebook()->GetPageCount(), 3u);
    EXPECT_EQ(frame_->Notebook()->GetPageText(0), L"一覧");
    EXPECT_EQ(frame_->Notebook()->GetPageText(1), L"設定");
    EXPECT_EQ(frame_->Notebook()->GetPageText(2), L"ログ");
    EXPECT_EQ(frame_->GetSize(), wxSize(1152, 648));
    EXPECT_EQ(frame_->ListPanel()->Docks(), 2);
    EXPECT_EQ(frame_->ListPanel()->FindSlot(3, 1), nullptr);
    for (int dock : {1, 2})
        for (int port = 1; port <= 8; ++port) {
            const PortSlot& slot = Slot(dock, port);
            ASSERT_NE(slot.button, nullptr);
            EXPECT_EQ(slot.button->GetLabel(), L"未接続");
            EXPECT_FALSE(slot.button->IsEnabled());
            // The size for two stations; a single station gets buttons of 200 by 200.
            EXPECT_EQ(slot.button->GetMinSize(), wxSize(100, 100));
        }
}

TEST_F(FrameTest, PortsSitOnTheGridAsOnTheDock)
{
    // Screen coordinates compare across buttons whatever parent each one sits in.
    auto at = [&](int port) { return Slot(1, port).button->GetScreenPosition(); };
    // Top row from the left: 7, 5, 3, 1; bottom row: 8, 6, 4, 2.
    EXPECT_LT(at(7).x, at(5).x);
    EXPECT_LT(at(5).x, at(3).x);
    EXPECT_LT(at(3).x, at(1).x);
    EXPECT_EQ(at(1).y, at(7).y);
    // The outer columns stand for the inner ones: 8 is checked under 7, and 2 under 1.
    EXPECT_EQ(at(8).x, at(7).x);
    EXPECT_EQ(at(2).x, at(1).x);
    EXPECT_GT(at(2).y, at(1).y);
    EXPECT_EQ(at(2).y, at(8).y);
}

// Takes one slot through a chain of states. Each row builds on the texts that the rows before it
// left, so a row cannot be moved or dropped without checking those after it.
TEST_F(FrameTest, StatusCodesChangeTheButtonAsTheTableSays)
{
    struct Step {
        PortState code;
        wxString text;
        wxString label;
        bool enabled;
        wxColour colour;  // invalid: the button's own colour
    };
    // The two ID lines stay in front of the state's word until a state clears them: after
    // BackOther and MscArrived the word stands alone.
    const wxString id = "10001\nU00001\n";
    // A Checking text has three lines: camera ID, user ID and firmware. The button keeps the first
    // two and shows the state's word in place of the third. Collecting has no word of its own and
    // changes only the colour, so the word before it stays: 準備中 after CollectStart, エラー after
    // Stopped, 保存先待ち after WaitDestination.
    const Step steps[] = {
        {PortState::Detected, "", L"確認中", false, kBlueGrey},
        {PortState::Checking, "10001\nU00001\n0102", id + L"確認中", true, kBlueGrey},
        {PortState::WaitDrive, "", id + L"空き待ち", true, kBlueGrey},
        {PortState::ToMsc, "", id + L"準備中", true, kBlueGrey},
        {PortState::ToMscGone, "", id + L"準備中", true, kBlueGrey},
        {PortState::Msc, "", id + L"準備中", true, kBlueGrey},
        {PortState::MscUnexpected, "", id + L"準備中", true, kBlueGrey},
        {PortState::CollectStart, "", id + L"準備中", true, kBlueGrey},
        // Collecting, enabled: its text reads as well as any other's.
        {PortState::Collecting, "", id + L"準備中", true, kLightRed},
        // A run that ends early is held, whatever the reason.
        {PortState::Stopped, "1/2", id + L"エラー", true, kYellow},
        {PortState::Collecting, "", id + L"エラー", true, kLightRed},
        {PortState::Incomplete, "1/2", id + L"エラー", true, kYellow},
        {PortState::RunFailed, "", id + L"エラー", true, kYellow},
        {PortState::Collecting, "", id + L"エラー", true, kLightRed},
        {PortState::WaitDestination, "", id + L"保存先待ち", true, kYellow},
        {PortState::Collecting, "", id + L"保存先待ち", true, kLightRed},
        // Enabled as the collection left it.
        {PortState::ToSimple, "2/2", id + L"完了中", true, kLightRed},
        {PortState::ToSimpleGone, "", id + L"完了中", true, kLightRed},
        {PortState::Done, "", id + L"完了", true, kGreen},
        {PortState::BackAfterStop, "", id + L"完了", false, kBlueGrey},
        {PortState::BackOther, "", L"エラー", false, kBlueGrey},
        {PortState::MscAtStartFound, "", L"エラー", false, kBlueGrey},
        {PortState::FirmwareOld, "20002\nU00002\n0100", L"要FW更新", true, kYellow},
        {PortState::IdUnset, "00000\nU00003\n0102", "00000\nU00003\n" + wxString(L"要ID設定"), true, kYellow},
        {PortState::IdDuplicate, "10001\nU00001\n0102", id + L"ID重複", true, kYellow},
        // Docked in mass-storage mode: another camera, not yet known.
        {PortState::MscArrived, "", L"確認中", false, kBlueGrey},
        {PortState::ArrivedToSimple, "", L"確認中", false, kBlueGrey},
        {PortState::IdUnreadable, "", L"エラー", true, kYellow},
        {PortState::MscAtStart, "", L"エラー\n挿し直してください", true, kYellow},
        {PortState::Empty, "", L"未接続", false, wxColour()},
    };
    PortSlot& slot = Slot(2, 7);
    for (const Step& s : steps) {
        // Puts the state's number into the failure message, since all rows fail on the same lines.
        SCOPED_TRACE(StateNumber(s.code));
        State(2, 7, s.code, s.text);
        EXPECT_EQ(slot.status, s.code);
        EXPECT_EQ(slot.label, s.label);
        EXPECT_EQ(slot.button->GetLabel(), s.label);  // no cause was given
        EXPECT_EQ(slot.button->IsEnabled(), s.enabled);
        // Only the Empty row has an invalid colour; there the button must have gone back to having
        // no background of its own, not merely to some neutral colour.
        if (s.colour.IsOk())
            EXPECT_EQ(slot.button->GetBackgroundColour(), s.colour);
        else
            EXPECT_FALSE(slot.button->UseBgCol());
    }
    // Code 3 cleared the texts; code 16 clears them and keeps the port.
    EXPECT_TRUE(slot.camera_id.empty());
    EXPECT_EQ(slot.dock_no, 2);
    EXPECT_EQ(slot.port_no, 7);
}

// A progress line changes the text alone. Status, colour and enabling stay as Collecting set them,
// and the firmware, which never shows on the button, is still kept in the slot.
TEST_F(FrameTest, ProgressReplacesOnlyTheThirdLine)
{
    State(1, 1, PortState::Checking, "10001\nU00001\n0102");
    State(1, 1, PortState::Collecting);
    Progress(1, 1, "3/10 (D:)");
    PortSlot& slot = Slot(1, 1);
    EXPECT_EQ(slot.button->GetLabel(), "10001\nU00001\n3/10 (D:)");
    EXPECT_EQ(slot.status, PortState::Collecting);
    EXPECT_EQ(slot.button->GetBackgroundColour(), kLightRed);
    EXPECT_TRUE(slot.button->IsEnabled());
    EXPECT_EQ(slot.firmware, "0102");
    // Gives the shared slot back, so that the test that counts ports finds none docked.
    State(1, 1, PortState::Empty);
}

// Byte reports add the share and the time to the button and move the bar, while slot.label keeps
// the three lines it had.
TEST_F(FrameTest, ACollectingPortShowsItsShareOfBytesTheTimeLeftAndABar)
{
    State(1, 5, PortState::Checking, "10005\nU00005\n0102");
    State(1, 5, PortState::Collecting);
    Progress(1, 5, "3/10 (D:)");
    PortSlot& slot = Slot(1, 5);
    struct Step {
        ByteProgress bytes;
        const wchar_t* shown;
        int bar;
    };
    // The bar runs to 1000: 1.8 of 4 billion bytes gives 450 and 45%, and 200 seconds read as
    // 3分20秒. In the third row 3,999 of 4,000 million is 99.975%, which shows as 99% and 999.
    // Shares are cut, not rounded, so a run does not look finished while bytes are still to come.
    const Step steps[] = {
        {{0, 4'000'000'000, std::nullopt}, L"0% 残り 計算中", 0},
        {{1'800'000'000, 4'000'000'000, 200}, L"45% 残り 3分20秒", 450},
        {{3'999'000'000, 4'000'000'000, 1}, L"99% 残り 1秒", 999},
        {{4'000'000'000, 4'000'000'000, 0}, L"100% 残り 0秒", 1000},
    };
    for (const Step& s : steps) {
        Bytes(1, 5, s.bytes);
        EXPECT_EQ(slot.label, "10005\nU00005\n3/10 (D:)");
        // Compared without breaks and blanks, because where the label folds depends on the font
        // and the button's width.
        EXPECT_EQ(Unfolded(slot), Unfolded(wxString("10005U000053/10 (D:)") + s.shown));
        EXPECT_TRUE(slot.gauge->IsShown());
        EXPECT_EQ(slot.gauge->GetValue(), s.bar);
    }
    // Today's bytes count what the run collected (4 GB of it).
    EXPECT_EQ(frame_->StatusLine()->Today()->GetLabel(), L"本日の収集 3.7 GB");
    // The run's end hides the bar and the share.
    State(1, 5, PortState::ToSimple, "10/10");
    EXPECT_FALSE(slot.gauge->IsShown());
    EXPECT_EQ(slot.button->GetLabel(), L"10005\nU00005\n完了中");
    State(1, 5, PortState::Empty);
}

// A note's cause adds a reason and an instruction below the state's word. Whether the port is also
// framed depends on the cause, not on the state: Incomplete is framed for a read-only save folder
// but not for a camera that was taken out.
TEST_F(FrameTest, AHeldPortShowsItsCauseAndWhatToDoAndIsFramedInTheWarningColour)
{
    const wxString id = "10006\nU00006\n";
    struct Step {
        PortState code;
        wxString text;
        PortNote note;
        wxString cause;   // in the label after the state's, folded; empty: none
        bool attention;
    };
    // The sentence in the note is longer than the text expected on the button, which has its own
    // short wording for each cause.
    const PortNote read_only{PortCause::SaveFolderReadOnly, {}, L"保存先が読み取り専用のため書き込めません"};
    // The rows form two visits to one port and a third that begins in the middle, with Empty
    // between them. Empty must take away both the cause and the frame, or the next visit would
    // start with the old ones.
    const Step steps[] = {
        {PortState::Checking, id + "0102", {}, {}, false},
        {PortState::Collecting, {}, {}, {}, false},
        {PortState::Incomplete, "1/2", read_only, L"保存先が読み取り専用保存先を直してから挿し直してください", true},
        // Back in simple mode, still held: the cause and the run's count stay.
        {PortState::Incomplete, {}, {}, L"保存先が読み取り専用保存先を直してから挿し直してください", true},
        {PortState::Empty, {}, {}, {}, false},
        {PortState::Detected, {}, {}, {}, false},
        {PortState::IdDuplicate, id + "0102", {PortCause::IdDuplicate, "[1:4]", L"IDが重複しています"},
         L"IDが重複 ([1:4])どちらかを抜いてください", true},
        {PortState::Empty, {}, {}, {}, false},
        // Taken out during the run: held for a moment, nobody needed.
        {PortState::Incomplete, "1/2", {PortCause::CameraLeft, {}, {}}, L"収集中に抜かれました挿し直してください", false},
        {PortState::Empty, {}, {}, {}, false},
    };
    PortSlot& slot = Slot(2, 6);
    for (const Step& s : steps) {
        SCOPED_TRACE(StateNumber(s.code));
        State(2, 6, s.code, s.text, s.note);
        // slot.label is read after the event, so a row names only what the cause adds to it. With
        // an empty cause the button must show the label and nothing more.
        EXPECT_EQ(Unfolded(slot), Unfolded(slot.label + s.cause));
        EXPECT_EQ(slot.attention, s.attention);
        EXPECT_EQ(slot.frame->UseBgCol(), s.attention);
        // The colour is compared only where a frame is due; without one there is no background set
        // to compare.
        if (s.attention) {
            EXPECT_EQ(slot.frame->GetBackgroundColour(), kWarningColour);
        }
    }
    // The last row was Empty, and the count of the run is still there: it outlives the camera's
    // stay.
    EXPECT_EQ(slot.last_run, "1/2");
}

TEST_F(FrameTest, TheStatusLineAndTheTitleCountThePortsFromTheirEvents)
{
    // Reads the labels afresh at each call, in the order docked, collecting, done, needing
    // attention.
    const auto counts = [&] {
        const MyStatusBar& line = *frame_->StatusLine();
        return std::vector<wxString>{line.Docked()->GetLabel(), line.Collecting()->GetLabel(), line.Done()->GetLabel(),
                                     line.Attention()->GetLabel()};
    };
    const std::vector<wxString> none = {L"接続 0台", L"収集中 0台", L"完了 0台", L"要対応 0台"};
    // Holds only if the tests that ran before have emptied their ports.
    EXPECT_EQ(counts(), none);
    EXPECT_EQ(frame_->GetTitle(), "Tesrin 8-Port Docking Station");

    State(1, 3, PortState::Checking, "10003\nU00003\n0102");
    State(1, 3, PortState::Collecting);
    State(1, 4, PortState::Checking, "10004\nU00004\n0102");
    State(1, 4, PortState::Done);
    State(2, 1, PortState::FirmwareOld, "20001\nU00001\n0100", {PortCause::FirmwareOld, {}, L"FWの更新が必要です"});
    State(2, 2, PortState::WaitDestination, {}, {PortCause::WaitingForRoom, {}, L"保存先の空き容量が足りません"});
    // Each of the four ports counts as docked, and besides that in one group: 1:3 is collecting,
    // 1:4 is done, and 2:1 and 2:2 wait for somebody. That gives 4, 1, 1 and 2, and the title
    // repeats the last number.
    EXPECT_EQ(counts(), (std::vector<wxString>{L"接続 4台", L"収集中 1台", L"完了 1台", L"要対応 2台"}));
    EXPECT_EQ(frame_->GetTitle(), L"Tesrin 8-Port Docking Station — 要対応 2");
    EXPECT_EQ(frame_->StatusLine()->Attention()->GetForegroundColour(), kWarningColour);

    // The counts must fall again as ports empty, and at zero the title loses its addition
    // altogether.
    for (auto [dock, port] : {std::pair{1, 3}, {1, 4}, {2, 1}, {2, 2}})
        State(dock, port, PortState::Empty);
    EXPECT_EQ(counts(), none);
    EXPECT_EQ(frame_->GetTitle(), "Tesrin 8-Port Docking Station");
}

// Needs neither a station nor an engine: the status bar stands on a plain frame of its own.
TEST(StatusLine, FreeSpaceBelowTheDaysLargestCameraIsShownInTheWarningColour)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "status");
    auto* line = new MyStatusBar(frame);
    // The unit of the labels as well, 2^30 bytes, so that 100 * GB reads as 100.0 GB.
    constexpr std::uint64_t GB = std::uint64_t{1} << 30;
    struct Case {
        std::optional<std::uint64_t> free;
        std::uint64_t largest;
        const wchar_t* text;
        bool low;
    };
    // Free space is low when it is less than the day's largest camera: 5 GB is low against 6 GB,
    // 100 GB is not. With no camera yet a fixed least amount applies, which the rows place above 1
    // GB and at 3 GB or less. Space that could not be told gives no warning.
    const Case cases[] = {
        {100 * GB, 6 * GB, L"保存先の空き 100.0 GB", false},
        {5 * GB, 6 * GB, L"保存先の空き 5.0 GB", true},
        // Before any camera, the least room that is not warned of.
        {GB, 0, L"保存先の空き 1.0 GB", true},
        {3 * GB, 0, L"保存先の空き 3.0 GB", false},
        {std::nullopt, 6 * GB, L"保存先の空き 不明", false},
    };
    for (const Case& c : cases) {
        // One bar takes all the rows in turn, so the step from 1.0 to 3.0 GB also shows that the
        // warning colour is taken off again.
        line->ShowFreeSpace(c.free, c.largest);
        EXPECT_EQ(line->FreeSpace()->GetLabel(), c.text);
        EXPECT_EQ(line->FreeSpaceLow(), c.low);
        EXPECT_EQ(line->FreeSpace()->UseBgCol(), c.low);
    }
    frame->Destroy();
}

// The port that could be hit by mistake is first put in a state other than Done, so that a stray
// event would show in its label and status.
TEST_F(FrameTest, EventsForPortsWithoutAButtonAreDropped)
{
    State(1, 2, PortState::Detected);
    const wxString before = Slot(1, 2).button->GetLabel();
    // Docks 5, 3 and 0 and ports 9 and 0 lie outside two stations of eight. The bad docks come
    // with port 2, so an event wrongly given to the first dock would land on the very slot that is
    // checked.
    for (auto [dock, port] : {std::pair{5, 2}, {3, 2}, {1, 9}, {0, 2}, {1, 0}})
        State(dock, port, PortState::Done, "x\ny\nz");
    EXPECT_EQ(Slot(1, 2).button->GetLabel(), before);
    EXPECT_EQ(Slot(1, 2).status, PortState::Detected);
}

// A result carries a copy of its request, and the window takes the new IDs from that copy. The
// firmware or state line goes, which leaves two lines on the button.
TEST_F(FrameTest, SuccessfulIdChangeShowsTheNewIdsOnTwoLines)
{
    State(1, 4, PortState::IdUnset, "00000\nU00004\n0102");
    MyMessage message;
    message.dock_no = 1;
    message.port_no = 4;
    message.request = MyMessage::SetIds;
    message.result = MyMessage::Done;
    // In a SetIds request text[0] is the camera ID and text[1] the user ID, the order in which
    // WriteCameraIds reads them.
    message.text[0] = "10004";
    message.text[1] = "U00044";
    PostRequestResult(*frame_->Events(), message);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(Slot(1, 4).button->GetLabel(), "10004\nU00044");
    EXPECT_EQ(Slot(1, 4).camera_id, "10004");
    // Without an open settings dialog the status stays.
    EXPECT_EQ(Slot(1, 4).status, PortState::IdUnset);

    // The same message, now failed and with another ID: 19999 must not reach the slot, which keeps
    // the ID from the request that succeeded.
    message.result = MyMessage::Failed;
    message.text[0] = "19999";
    PostRequestResult(*frame_->Events(), message);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(Slot(1, 4).camera_id, "10004");
}

TEST(ListPanel, OneStationGetsLargeButtonsWithADoubledFont)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "one");
    // The panels are given its address. The frame is therefore deleted outright at the end, while
    // the queue is still in scope, and not left to a later idle moment.
    RequestQueue queue;
    auto* one = new MyListPanel(frame, 1, nullptr, &queue);
    auto* none = new MyListPanel(frame, 0, nullptr, &queue);
    const PortSlot* slot = one->FindSlot(1, 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->button->GetMinSize(), wxSize(200, 200));
    // Measured against the frame's own font, so the check holds at whatever size the system sets.
    EXPECT_EQ(slot->button->GetFont().GetPointSize(), 2 * frame->GetFont().GetPointSize());
    EXPECT_EQ(one->FindSlot(2, 1), nullptr);
    // A panel for no stations is still a valid panel: it has no children, and every lookup must
    // cope with that.
    EXPECT_EQ(none->FindSlot(1, 1), nullptr);
    EXPECT_TRUE(none->GetChildren().empty());
    delete frame;
}

// How the main window goes while a camera is being collected.
enum class Ending {
    ForcedClose,        // a close that cannot be refused
    SessionEnd,         // the session's query, then its end, told to the application
    Deleted,            // deleted without a close
    Destroyed,          // Destroy() without a close: deleted when idle
    DestroyedOnDisplay, // its X window destroyed by another client
};

// Each way of ending gets a window, folder, log and collection of its own, because each one uses
// up the window. Setup only prepares; the test calls OpenWindowOnACollection itself and then ends
// the window in the way its parameter names.
class FrameEndTest : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override
    {
        // Without slowed reads the run could be over before the window is closed, and there would
        // be nothing left to interrupt.
        if (!simtest::Daemon::Get().CanThrottle())
            GTEST_SKIP() << "the simulator cannot slow reads down here";
        // Short waits keep each case quick. They are set before the window is opened, because
        // timing_ goes into the services handed to it.
        timing_.first_contact_sleep = std::chrono::milliseconds(50);
        timing_.command_pause = std::chrono::milliseconds(10);
        timing_.request_wait = std::chrono::milliseconds(100);
        timing_.msc_closing_wait = std::chrono::milliseconds(5);
        timing_.volume_scan_period = std::chrono::milliseconds(20);
        // The wind-down note stays until the workers have ended; a message
        // box (the confirmation, which must not come) is answered No.
        for (int i = 0; i < 4; ++i)
            driver_.Then([](wxDialog* dialog) {
                // Only message boxes are answered. The wind-down note is another kind of dialog
                // and is left to close by itself.
                if (dynamic_cast<wxMessageDialogBase*>(dialog))
                    gtk_dialog_response(GTK_DIALOG(static_cast<GtkWidget*>(dialog->GetHandle())), GTK_RESPONSE_NO);
            });
    }
    void TearDown() override
    {
        // After a test that ran to its end the weak reference is null and this does nothing; after
        // one that failed early it removes the window still open.
        delete frame_.get();
    }

    // Runs the event loop until the predicate holds, at most the bound.
    static bool Pump(const std::function<bool()>& done, int bound_ms = 30000)
    {
        return simtest::WaitFor([&] {
            wxTheApp->Yield(true);
            // Top-level windows given to Destroy are deleted in idle time, so waiting for the
            // window to go needs this as well as the handling of events.
            wxTheApp->ProcessIdle();
            return done();
        }, bound_ms);
    }

    // One station with a camera docked in simple mode whose recordings take
    // a quarter of a second each to read; the window and the scanner started
    // as the application starts them, until the camera's run is under way.
    void OpenWindowOnACollection()
    {
        simtest::Json files = simtest::Json::array();
        // At a quarter of a second each, 24 files keep the run going for about six seconds, time
        // enough to end the window in the middle of it.
        for (int i = 1; i <= 24; ++i)
            files.push_back({{"path", wxString::Format("DCIM/100MEDIA/A%04d.MP4", i).utf8_string()}, {"size", 100000 + i}});
        const simtest::Json camera = {{"name", "cam1"}, {"at", {{"dock", "dock1"}, {"port", 1}}}, {"mode", "simple"},
                                      {"firmware", "0x0102"}, {"serial", "SNcam1"}, {"camera_id", "10001"},
                                      {"user_id", "U00001"}, {"idtxt_eol", "crlf"}, {"files", files},
                                      {"faults", {{"read_rate", {{"bps", 400000}}}}}};
        simtest::Daemon::Get().Load(
            {{"hubs", simtest::Json::array({{{"name", "dock1"}, {"kind", "station"}, {"bus", 1}, {"path", {1}}}})},
             {"drives", simtest::Json::array({{{"letter", "C"}, {"type", "fixed"}}})},
             {"cameras", simtest::Json::array({camera})}});
        // The save folder has to be there before the start: the workers make only the camera
        // folders below it.
        std::filesystem::create_directories(save_);
        SaveFolder = wxString::FromUTF8(save_.string());

        frame_ = new MyFrame("Tesrin 8-Port Docking Station", &config_,
                             Services{SystemWallClock(), timing_, platform::Devices()});
        frame_->Show();
        Engine& workers = frame_->Workers();
        ASSERT_TRUE(workers.StartScanner(
            std::make_unique<MyVolumeThread>(workers.Ports(), SaveMethod::Copy, SameNamePolicy::Overwrite)));
        const PortSlot* slot = frame_->ListPanel()->FindSlot(1, 1);
        // The state alone could come before the first file. The "/24" reaches the label only with
        // a progress line, so both together show a run that is under way and knows its number of
        // files.
        ASSERT_TRUE(Pump([&] { return slot->status == PortState::Collecting && slot->button->GetLabel().Contains("/24"); }))
            << slot->button->GetLabel();
    }

    int Count(const wxString& line)
    {
        // Fetched once, so that both iterators belong to the same list even while workers go on
        // logging.
        const auto lines = log_.Lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    // Compares the beginning only, for messages that go on with details; Count wants the whole
    // line.
    bool Logged(const wxString& start)
    {
        const auto lines = log_.Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const wxString& l) { return l.StartsWith(start); });
    }

    // Must stay ahead of save_ and config_: members are initialised in the order of their
    // declaration, and both take their paths from this one.
    TempFolder folder_;
    std::filesystem::path save_ = folder_.path() / "save";
    MyConfig config_{true, wxString::FromUTF8(folder_.path().string())};
    LogRecorder log_;
    ModalDriver driver_;
    // Turns null by itself when the window is deleted, whoever deletes it. That is how the test
    // sees the end of a window it must no longer touch.
    wxWeakRef<MyFrame> frame_;
    TimingTable timing_;
};

// The switch ends the window in one of five ways and checks what must hold at that moment. What
// must hold after each of them is checked once, below it.
TEST_P(FrameEndTest, WorkersWindDownBeforeTheWindowGoes)
{
    // A failed ASSERT in the helper leaves only the helper; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(OpenWindowOnACollection());
    MyFrame* frame = frame_;
    switch (GetParam()) {
    case Ending::ForcedClose:
        EXPECT_TRUE(frame->Close(true));
        // Checked before events are handled again: Close itself must have ended the workers,
        // although the window is deleted only later.
        EXPECT_TRUE(frame->Workers().ShutdownDone());
        break;
    case Ending::SessionEnd: {
        wxCloseEvent query(wxEVT_QUERY_END_SESSION);
        query.SetCanVeto(true);
        query.SetLoggingOff(true);
        EXPECT_TRUE(wxTheApp->ProcessEvent(query));
        // A running collection does not refuse the end of the session.
        EXPECT_FALSE(query.GetVeto());
        // Asking ends nothing: the session may still go on.
        EXPECT_FALSE(frame->Workers().ShutdownDone());
        EXPECT_FALSE(frame->IsBeingDeleted());
        wxCloseEvent end(wxEVT_END_SESSION);
        end.SetCanVeto(false);
        end.SetLoggingOff(true);
        EXPECT_TRUE(wxTheApp->ProcessEvent(end));
        // The system may end the process once the handler has returned.
        EXPECT_TRUE(frame->Workers().ShutdownDone());
        break;
    }
    case Ending::Deleted:
        // No close event comes before this, so the destructor alone has to see the workers out.
        delete frame;
        break;
    case Ending::Destroyed:
        // Returns with the window still there; it is deleted while the wait below runs the idle
        // work.
        frame->Destroy();
        break;
    case Ending::DestroyedOnDisplay:
        DestroyOnDisplay(frame);
        break;
    }
    ASSERT_TRUE(Pump([&] { return !frame_; }));

    // None of these endings leaves the user a choice, so the question whether to quit must not
    // have come up.
    for (const auto& seen : driver_.seen())
        EXPECT_NE(seen.message, L"本当に終了しますか？");
    // Exactly one: a window that is closed and later deleted can come to its shutdown twice, and
    // the second time must do nothing.
    EXPECT_EQ(Count(L"アプリケーションを終了します"), 1);
    // The run ended after the file in hand, left nothing half-written and
    // sent its camera back, all before the window went.
    EXPECT_TRUE(Logged(L"[1:1] ファイル収集を中断しました")) << ::testing::PrintToString(log_.Lines());
    // The simulator's own list of commands is asked, not the log: it shows that the reboot reached
    // the camera and was answered with status 1.
    const simtest::Json camera = simtest::Daemon::Get().Camera("cam1");
    EXPECT_TRUE(std::any_of(camera["commands"].begin(), camera["commands"].end(), [](const simtest::Json& c) {
        return c["channel"] == "scsi" && c["command"] == "reboot" && c["status"] == 1;
    })) << camera["commands"].dump();
    // Searches the whole tree, since recordings lie two levels down, under the camera ID and the
    // user ID.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(save_))
        EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << entry.path();
}

const char* Name(Ending ending)
{
    // Indexed by the enumerator's value: the names must stand in the order of Ending, and a new
    // ending needs its name at the same place.
    const char* const names[] = {"ForcedClose", "SessionEnd", "Deleted", "Destroyed", "DestroyedOnDisplay"};
    return names[static_cast<int>(ending)];
}

// GoogleTest finds this by the parameter's type and prints the name instead of the value's bytes.
void PrintTo(Ending ending, std::ostream* out)
{
    *out << Name(ending);
}

// Becomes the last part of each test's name, where GoogleTest takes only letters, digits and
// underscores, and no name twice.
std::string EndingName(const ::testing::TestParamInfo<Ending>& info)
{
    return Name(info.param);
}

// An ending added to the enum is run only once it is listed here too.
INSTANTIATE_TEST_SUITE_P(Endings, FrameEndTest,
                         ::testing::Values(Ending::ForcedClose, Ending::SessionEnd, Ending::Deleted, Ending::Destroyed,
                                           Ending::DestroyedOnDisplay),
                         EndingName);

}  // namespace
