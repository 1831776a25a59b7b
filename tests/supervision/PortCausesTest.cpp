// The causes beside the port lifecycle: every hold and every end of a run
// the lifecycle's table can lead to has a short cause for its port, and the
// words are the ones the operator reads.

#include <string>

#include <gtest/gtest.h>

#include "supervision/PortCauses.h"
#include "supervision/PortLifecycle.h"

namespace {

using H = PortHappening;
using S = PortState;
using C = PortCause;

TEST(PortCauses, EveryHoldAndEveryEndOfTheTableHasAShortCause)
{
    std::vector<S> states(std::begin(kRecordStates), std::end(kRecordStates));
    states.push_back(S::Empty);
    int holds = 0;
    for (S state : states)
        for (int h = 0; h < kHappeningCount; ++h) {
            const auto what = static_cast<H>(h);
            // Long in the state: the rows that wait a while apply.
            const PortStep step = NextPortStep(PortFacts{state, ModeChange::None, std::chrono::hours(1)}, what);
            const bool run_end = state == S::CollectStart && what >= H::CollectionStopped &&
                                 what <= H::CollectionWoundDown;
            const bool new_hold = step.event != PortEventText::None && HoldsCamera(step.EventState()) &&
                                  step.EventState() != state;
            if (!run_end && !new_hold)
                continue;
            ++holds;
            const PortNote note = NoteOf(what, step, L"[1:4]");
            SCOPED_TRACE(std::to_string(StateNumber(state)) + " " + std::string(HappeningName(what)));
            EXPECT_NE(note.cause, C::None);
            EXPECT_FALSE(ShortCause(note.cause, note.detail).empty());
        }
    EXPECT_GE(holds, 15);  // the table was walked
}

TEST(PortCauses, ThePortReadsWhatHappenedAndWhatToDo)
{
    struct Case {
        C cause;
        const wchar_t* words;
        const wchar_t* action;
        bool attention;
    };
    const Case cases[] = {
        {C::SaveFolderReadOnly, L"保存先が読み取り専用", L"保存先を直してから挿し直してください", true},
        {C::SaveRootGone, L"保存先が見つかりません", L"保存先を直してから挿し直してください", true},
        {C::SaveFolderFull, L"空き容量不足", L"空きを作ってから挿し直してください", true},
        {C::WaitingForRoom, L"空き容量不足", L"保存先に空きを作ってください", true},
        {C::FirmwareOld, L"FW更新が必要", L"FWを更新してください", true},
        {C::IdDuplicate, L"IDが重複 ([1:4])", L"どちらかを抜いてください", true},
        {C::CameraNotAnswering, L"カメラが応答しません", L"挿し直してください", true},
        {C::CameraLeft, L"収集中に抜かれました", L"挿し直してください", false},
        {C::WoundDown, L"終了のため中断しました", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cause));
        EXPECT_EQ(ShortCause(c.cause, L"[1:4]"), c.words);
        EXPECT_EQ(wxString(TextOfCause(c.cause).action), c.action);
        EXPECT_EQ(TextOfCause(c.cause).attention, c.attention);
    }
    // Every cause has its words; only None has none.
    for (int i = 1; i < kPortCauseCount; ++i)
        EXPECT_FALSE(ShortCause(static_cast<C>(i)).empty()) << i;
    EXPECT_TRUE(ShortCause(C::None).empty());
}

TEST(PortCauses, TheReportersCauseComesBeforeTheHappeningsAndTheLogLineIsKept)
{
    const PortStep incomplete = NextPortStep(S::CollectStart, H::CollectionIncomplete);
    struct Case {
        H what;
        C named;
        const PortStep& step;
        const wchar_t* detail;
        C cause;
        const wchar_t* line;
    };
    const PortStep duplicate = NextPortStep(S::Detected, H::IdDuplicate);
    const PortStep accepted = NextPortStep(S::Detected, H::IdAccepted);
    const Case cases[] = {
        // A run names its cause; the line is the one the log gave it.
        {H::CollectionIncomplete, C::SaveFolderReadOnly, incomplete, L"保存先が読み取り専用のため書き込めません",
         C::SaveFolderReadOnly, L"保存先が読み取り専用のため書き込めません"},
        {H::CollectionIncomplete, C::None, incomplete, L"", C::RunIncomplete, L""},
        // The step's own line, the detail filling the short cause.
        {H::IdDuplicate, C::None, duplicate, L"[1:4]", C::IdDuplicate, L"IDが重複しています"},
        // Nothing held: no note.
        {H::IdAccepted, C::None, accepted, L"", C::None, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(HappeningName(c.what)));
        const PortNote note = NoteOf(c.what, c.step, c.detail, c.named);
        EXPECT_EQ(note.cause, c.cause);
        EXPECT_EQ(note.line, c.line);
    }
}

}  // namespace
