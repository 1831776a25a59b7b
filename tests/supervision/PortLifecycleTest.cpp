// The port lifecycle on its own: every state a port can be in, what each
// happening does to it and what the reporter is asked to carry out; its
// timers, its intake rule and its drive letter rule.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/Timing.h"
#include "supervision/PortLifecycle.h"

namespace {

using H = PortHappening;
using S = PortState;
using M = ModeChange;
using std::chrono::milliseconds;

// What a step asks for, in one comparable line: "state event[:shown] led
// flags awaits | log".
std::string Describe(const PortStep& s)
{
    static const char* const events[] = {"-", "event", "identity", "empty", "count"};
    static const char* const leds[] = {"", " led-held", " led-back", " led-collected"};
    static const char* const modes[] = {" awaits-none", " awaits-msc", " awaits-simple"};
    std::string text = std::to_string(StateNumber(s.state)) + " " + events[static_cast<int>(s.event)];
    if (s.event != PortEventText::None && s.EventState() != s.state)
        text.append(":").append(std::to_string(StateNumber(s.EventState())));
    text += leds[static_cast<int>(s.led)];
    if (s.remove)
        text += " remove";
    if (s.check_anew)
        text += " check-anew";
    if (s.take_device)
        text += " take-device";
    if (s.try_switch)
        text += " switch";
    if (s.start_collection)
        text += " collect";
    if (s.send_back)
        text += " send-back";
    if (s.forget_identity)
        text += " forget-ids";
    if (s.awaits)
        text += modes[static_cast<int>(*s.awaits)];
    if (!s.log.empty())
        text += " | " + s.log.utf8_string();
    return text;
}

struct Case {
    PortFacts facts;
    H what;
    std::string expected;
    std::string detail = {};
};

void Check(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(Describe(NextPortStep(c.facts, c.what, wxString::FromUTF8(c.detail))), c.expected)
            << "state " << StateNumber(c.facts.state) << ", " << HappeningName(c.what);
}

Case At(S state, H what, std::string expected)
{
    return {PortFacts{state}, what, std::move(expected)};
}

Case Awaiting(S state, M awaiting, H what, std::string expected)
{
    return {PortFacts{state, awaiting}, what, std::move(expected)};
}

const std::string kGone = "0 event remove awaits-none | カメラ切断";

std::vector<Case> GoneCases()
{
    std::vector<Case> cases;
    for (S state : kRecordStates)
        cases.push_back(At(state, H::CameraGone, kGone));
    // Sent to its other mode: off the bus on its way, it is waited for.
    cases.push_back(Awaiting(S::ToMsc, M::ToMsc, H::CameraAway, "10 - | カメラ切断(MSCモードに遷移中)"));
    // ... after an order to switch whose answer was lost: the window sees
    // the switch.
    for (S state : {S::Detected, S::WaitDrive})
        cases.push_back(Awaiting(state, M::ToMsc, H::CameraAway, "10 event:9 | カメラ切断(MSCモードに遷移中)"));
    cases.push_back(Awaiting(S::ToSimple, M::ToSimple, H::CameraAway, "25 - | カメラ切断(シンプルモードに遷移中)"));
    for (S state : {S::ToMscGone, S::ToSimpleGone, S::Stopped, S::Incomplete, S::ArrivedToSimple})
        cases.push_back(At(state, H::CameraAway, std::to_string(StateNumber(state)) + " -"));
    // ... unless it does not come back in time.
    for (S state : {S::ToMsc, S::ToMscGone})
        cases.push_back(At(state, H::ReturnOverdue, "0 event remove awaits-none | カメラがMSCモードで接続されませんでした"));
    for (S state : {S::Stopped, S::Incomplete, S::ToSimpleGone, S::ArrivedToSimple})
        cases.push_back(At(state, H::ReturnOverdue, kGone));
    // Ordered back and still there in mass-storage mode: held until docked
    // again.
    cases.push_back(Awaiting(S::ArrivedToSimple, M::ToSimple, H::NotSentBack,
                             "16 event awaits-none | カメラがシンプルモードに戻りませんでした"));
    return cases;
}

TEST(PortLifecycle, CameraThatLeftItsPortIsGoneWhateverItWasDoing)
{
    Check(GoneCases());
}

std::vector<Case> SeenAgainCases()
{
    const std::string back = " led-back take-device awaits-none | カメラ(シンプルモード)を検出しました(MSCモードからの遷移)";
    std::vector<Case> cases = {
        // Its own simple-mode device: only a waiting camera does something.
        At(S::WaitDrive, H::SimpleDevice, "8 - switch"),
        // Back in the mode it was sent to.
        At(S::ToMsc, H::BackInMsc, "14 - take-device awaits-none | カメラ(MSCモード)を検出しました(シンプルモードからの遷移)"),
        At(S::ToMscGone, H::BackInMsc, "14 - take-device awaits-none | カメラ(MSCモード)を検出しました(シンプルモードからの遷移)"),
        // ... after an order whose answer was lost, gone and back between
        // two polls.
        Awaiting(S::Detected, M::ToMsc, H::BackInMsc,
                 "14 - take-device awaits-none | カメラ(MSCモード)を検出しました(シンプルモードからの遷移)"),
        Awaiting(S::WaitDrive, M::ToMsc, H::BackInMsc,
                 "14 - take-device awaits-none | カメラ(MSCモード)を検出しました(シンプルモードからの遷移)"),
        At(S::Stopped, H::BackInSimple, "12 empty" + back),
        At(S::ToSimple, H::BackInSimple, "11 empty" + back),
        At(S::ToSimpleGone, H::BackInSimple, "11 empty" + back),
        // Sent back after an incomplete run: held.
        At(S::Incomplete, H::BackInSimple,
           "23 event led-held take-device awaits-none | カメラ(シンプルモード)を検出しました(MSCモードからの遷移)"),
    };
    for (S state : {S::FirmwareOld, S::Detected, S::IdUnreadable, S::IdUnset, S::IdDuplicate, S::ToMsc, S::Done,
                    S::BackAfterStop, S::BackOther, S::MscUnexpected, S::RunFailed, S::Incomplete})
        cases.push_back(At(state, H::SimpleDevice, std::to_string(StateNumber(state)) + " -"));
    // Another camera where the record's camera was to come back: checked
    // from the start.
    for (S state : {S::Stopped, S::Incomplete, S::ToSimple, S::ToSimpleGone})
        cases.push_back(At(state, H::OtherCamera, "0 event remove check-anew awaits-none | カメラ切断"));
    // A camera docked in mass-storage mode and sent back is checked as a new
    // camera once it is in simple mode, whoever it is.
    for (H what : {H::BackInSimple, H::OtherCamera})
        cases.push_back(At(S::ArrivedToSimple, what, "0 - remove check-anew awaits-none"));
    // A camera held as the duplicate of one that went is checked again.
    cases.push_back(At(S::IdDuplicate, H::DuplicateCleared,
                       "2 event check-anew | IDの重複が解消されたため、カメラを確認し直します"));
    return cases;
}

TEST(PortLifecycle, CameraSeenAgainAtItsPort)
{
    Check(SeenAgainCases());
}

std::vector<Case> CheckCases()
{
    return {
        At(S::Empty, H::MscAtStart, "16 event | カメラ(MSCモード)を検出しました(起動時)"),
        At(S::Empty, H::MscArrived, "26 event | カメラ(MSCモード)を検出しました(シンプルモードに戻して確認します)"),
        At(S::Empty, H::Detected, "2 event | カメラ(シンプルモード)を検出しました"),
        At(S::Detected, H::IdUnreadable, "3 event led-held | IDを読み出せませんでした"),
        At(S::Detected, H::FirmwareOld, "1 identity led-held | FWの更新が必要です"),
        At(S::Detected, H::IdUnset, "4 identity led-held | カメラIDの設定が必要です"),
        At(S::Detected, H::IdDuplicate, "5 identity led-held | IDが重複しています"),
        At(S::Detected, H::IdAccepted, "2 identity:6"),
        At(S::Detected, H::FolderNotMade, "20 empty led-held"),
        At(S::Detected, H::SwitchDue, "2 - switch"),
        At(S::WaitDrive, H::SwitchDue, "8 - switch"),
        At(S::Detected, H::Switched, "9 event awaits-msc"),
        At(S::Detected, H::SwitchFailed, "8 event awaits-none | SetMSDC failed"),
        At(S::Detected, H::SwitchUnanswered, "2 - awaits-msc"),
        At(S::Detected, H::NoFreeLetter, "8 event | ドライブレターに空がありません"),
        // A waiting camera reports its state in every cycle, quietly.
        At(S::WaitDrive, H::Switched, "9 event awaits-msc"),
        At(S::WaitDrive, H::SwitchFailed, "8 event awaits-none | SetMSDC failed"),
        At(S::WaitDrive, H::SwitchUnanswered, "8 - awaits-msc"),
        At(S::WaitDrive, H::NoFreeLetter, "8 event"),
        {PortFacts{S::Detected}, H::IdUnusable,
         "4 identity led-held | IDをフォルダ名に使用できないため、IDの設定が必要です (../x / U1)", "../x / U1"},
    };
}

TEST(PortLifecycle, NewCameraIsCheckedAndHeldOrSwitched)
{
    Check(CheckCases());
}

std::vector<Case> VolumeCases()
{
    std::vector<Case> cases = {
        At(S::MscAtStart, H::VolumeFound, "19 -"),
        At(S::Msc, H::VolumeFound, "18 - collect"),
        // A camera found at start is only marked, whatever its volume says.
        At(S::MscAtStart, H::VolumeRefused, "19 -"),
        At(S::CollectStart, H::CollectionNotStarted, "20 empty | システムエラー: Run() failed"),
        At(S::CollectStart, H::CollectionBegins, "18 empty:21"),
        At(S::CollectStart, H::NoDestination, "18 - | 保存先フォルダの作成に失敗しました"),
        // A run's end sends the camera back; it is expected back only once
        // the order goes to it.
        At(S::CollectStart, H::CollectionComplete, "24 count led-collected send-back"),
        At(S::CollectStart, H::CollectionStopped, "22 count"),
        At(S::CollectStart, H::CollectionIncomplete, "23 count send-back"),
        At(S::CollectStart, H::CollectionCameraLeft, "23 count awaits-none"),
        At(S::CollectStart, H::CollectionWoundDown, "22 count send-back"),
        At(S::Msc, H::VolumeOverdue, "20 empty | カメラのドライブが見つかりませんでした"),
        // Docked in mass-storage mode: its volume's run sends it back; without
        // one it is held until docked again.
        At(S::MscArrived, H::VolumeFound, "27 event collect"),
        At(S::MscArrived, H::VolumeOverdue, "16 event | カメラのドライブが見つかりませんでした"),
        // Another camera's volume where the record's camera was awaited: the
        // record's camera has gone, the one there was docked in mass-storage
        // mode.
        At(S::Msc, H::VolumeOfAnother, "26 event forget-ids awaits-none | カメラ切断"),
        // A camera that is still there and did not take the order to go back
        // is not expected back; one docked in mass-storage mode is held.
        Awaiting(S::ArrivedToSimple, M::ToSimple, H::SendBackFailed, "16 event awaits-none"),
        // Nothing goes where the save folder is not, nor where the run does
        // not fit: the camera waits, the port says why once for each cause,
        // and the camera goes on once it can.
        {PortFacts{S::Detected}, H::DestinationUnavailable, "28 event | 保存先が見つかりません (/x)",
         "保存先が見つかりません (/x)"},
        {PortFacts{S::CollectStart}, H::DestinationUnavailable, "28 event | 保存先が見つかりません (/x)",
         "保存先が見つかりません (/x)"},
        {PortFacts{S::WaitDestination}, H::DestinationUnavailable, "28 - | 保存先の空き容量が足りません (必要 2.0 GB, 空き 1.0 GB)",
         "保存先の空き容量が足りません (必要 2.0 GB, 空き 1.0 GB)"},
        At(S::WaitDestination, H::CheckResumes, "2 identity:6"),
        At(S::WaitDestination, H::CollectionResumes, "18 empty:21"),
        At(S::WaitDestination, H::CollectionWoundDown, "22 count send-back"),
    };
    // The scanner looks at a volume in every scan until the state takes it.
    for (S state : kRecordStates) {
        if (state != S::Msc && state != S::MscAtStart && state != S::MscArrived)
            cases.push_back(At(state, H::VolumeFound, std::to_string(StateNumber(state)) + " -"));
        if (state != S::Msc && state != S::MscAtStart)
            cases.push_back(At(state, H::VolumeRefused, std::to_string(StateNumber(state)) + " -"));
    }
    for (S state : {S::Stopped, S::Incomplete, S::ToSimple, S::ArrivedToSimple})
        cases.push_back(At(state, H::SendBackOrdered, std::to_string(StateNumber(state)) + " - awaits-simple"));
    for (S state : {S::Stopped, S::Incomplete, S::ToSimple, S::ToSimpleGone})
        cases.push_back(
            Awaiting(state, M::ToSimple, H::SendBackFailed, std::to_string(StateNumber(state)) + " - awaits-none"));
    return cases;
}

TEST(PortLifecycle, VolumeAndCollection)
{
    Check(VolumeCases());
}

// A volume that does not prove to be the camera's is given a while before
// the port is held.
std::vector<Case> DelayCases()
{
    const milliseconds limit = TimingTable{}.volume_check_limit;
    return {
        {PortFacts{S::Msc, M::None, limit - milliseconds(1)}, H::VolumeRefused, "14 -"},
        {PortFacts{S::Msc, M::None, limit}, H::VolumeRefused, "20 empty | ファイル収集を開始できませんでした"},
    };
}

TEST(PortLifecycle, RefusedVolumeHoldsThePortOnlyAfterItsDelay)
{
    Check(DelayCases());
}

// A pair that should not occur is answered: it is logged and the state
// stays.
std::vector<Case> UnexpectedCases()
{
    const auto unexpected = [](S state, H what) {
        return At(state, what,
                  std::to_string(StateNumber(state)) + " - | 想定外の出来事のため、状態を変えません (状態 " +
                      std::to_string(StateNumber(state)) + ", " + std::string(HappeningName(what)) + ")");
    };
    return {
        unexpected(S::Done, H::CameraAway),
        unexpected(S::Done, H::ReturnOverdue),
        unexpected(S::Done, H::NotSentBack),
        unexpected(S::Msc, H::SimpleDevice),
        unexpected(S::Done, H::BackInMsc),
        unexpected(S::Done, H::BackInSimple),
        unexpected(S::Done, H::OtherCamera),
        unexpected(S::Done, H::VolumeOverdue),
        unexpected(S::Done, H::DuplicateCleared),
        unexpected(S::Done, H::MscAtStart),
        unexpected(S::Done, H::MscArrived),
        unexpected(S::Done, H::Detected),
        unexpected(S::Done, H::IdUnreadable),
        unexpected(S::Done, H::FirmwareOld),
        unexpected(S::Done, H::IdUnset),
        unexpected(S::Done, H::IdUnusable),
        unexpected(S::Done, H::IdDuplicate),
        unexpected(S::Done, H::IdAccepted),
        unexpected(S::Done, H::FolderNotMade),
        unexpected(S::Done, H::DestinationUnavailable),
        unexpected(S::Done, H::CheckResumes),
        unexpected(S::Done, H::CollectionResumes),
        unexpected(S::Done, H::SwitchDue),
        unexpected(S::Done, H::Switched),
        unexpected(S::Done, H::SwitchFailed),
        unexpected(S::Done, H::SwitchUnanswered),
        unexpected(S::Done, H::NoFreeLetter),
        unexpected(S::Done, H::CollectionNotStarted),
        unexpected(S::Done, H::CollectionBegins),
        unexpected(S::Done, H::NoDestination),
        unexpected(S::Done, H::CollectionComplete),
        unexpected(S::Done, H::CollectionStopped),
        unexpected(S::Done, H::CollectionIncomplete),
        unexpected(S::Done, H::CollectionCameraLeft),
        unexpected(S::Done, H::CollectionWoundDown),
        unexpected(S::Done, H::SendBackOrdered),
        unexpected(S::Done, H::SendBackFailed),
        unexpected(S::Done, H::VolumeOfAnother),
        unexpected(S::Empty, H::CameraGone),
        unexpected(S::Empty, H::VolumeFound),
        unexpected(S::Empty, H::VolumeRefused),
    };
}

TEST(PortLifecycle, UnexpectedPairsKeepTheStateAndSaySo)
{
    Check(UnexpectedCases());
}

// While the application ends nothing new starts: no check, no switch, no
// collection; what the port would do besides still happens.
std::vector<Case> IntakeCases()
{
    const auto closed = [](S state, H what, std::string expected) {
        PortFacts facts{state};
        facts.intake_closed = true;
        return Case{facts, what, std::move(expected)};
    };
    return {
        closed(S::Empty, H::Detected, "0 -"),
        closed(S::Empty, H::MscAtStart, "0 -"),
        closed(S::Empty, H::MscArrived, "0 -"),
        closed(S::MscArrived, H::VolumeFound, "26 -"),
        closed(S::ArrivedToSimple, H::BackInSimple, "0 - remove awaits-none"),
        closed(S::WaitDrive, H::SimpleDevice, "8 -"),
        closed(S::Detected, H::SwitchDue, "2 -"),
        closed(S::Msc, H::VolumeFound, "14 -"),
        closed(S::IdDuplicate, H::DuplicateCleared, "5 -"),
        closed(S::ToSimple, H::OtherCamera, "0 event remove awaits-none | カメラ切断"),
        closed(S::CollectStart, H::CollectionWoundDown, "22 count send-back"),
    };
}

TEST(PortLifecycle, ClosedIntakeStartsNothingNew)
{
    Check(IntakeCases());
}

// The cases above go through every row of the table.
TEST(PortLifecycle, CasesCoverEveryRow)
{
    std::set<int> seen;
    for (const auto& cases : {GoneCases(), SeenAgainCases(), CheckCases(), VolumeCases(), DelayCases(),
                              UnexpectedCases(), IntakeCases()})
        for (const Case& c : cases)
            seen.insert(NextPortStep(c.facts, c.what).row);
    std::vector<S> states(std::begin(kRecordStates), std::end(kRecordStates));
    states.push_back(S::Empty);
    for (S state : states)
        for (int h = 0; h < kHappeningCount; ++h) {
            const int row = NextPortStep(state, static_cast<H>(h)).row;
            EXPECT_TRUE(seen.count(row)) << "no case for the row of state " << StateNumber(state) << ", "
                                         << HappeningName(static_cast<H>(h));
            seen.insert(row);  // one line per row
        }
}

TEST(PortLifecycle, EveryPairIsAnswered)
{
    for (S state : kRecordStates)
        for (int h = 0; h < kHappeningCount; ++h) {
            const PortStep step = NextPortStep(state, static_cast<H>(h));
            EXPECT_GE(step.row, 0) << StateNumber(state) << " " << HappeningName(static_cast<H>(h));
            EXPECT_LT(step.row, LifecycleRowCount());
        }
}

TEST(PortLifecycle, TimersRunOutAfterTheirLimits)
{
    struct Row {
        S state;
        M awaiting;
        bool present;
        milliseconds in_state;
        std::optional<H> fires;
    };
    const milliseconds msc = TimingTable{}.msc_return_limit, simple = TimingTable{}.simple_return_limit,
                       volume = TimingTable{}.volume_wait_limit, just = milliseconds(1);
    const Row rows[] = {
        // Ordered into mass-storage mode, there or not.
        {S::ToMsc, M::ToMsc, true, msc - just, std::nullopt},
        {S::ToMsc, M::ToMsc, true, msc, H::ReturnOverdue},
        {S::ToMscGone, M::ToMsc, false, msc, H::ReturnOverdue},
        // Sent back to simple mode: only while off the bus.
        {S::ToSimpleGone, M::ToSimple, false, simple - just, std::nullopt},
        {S::ToSimpleGone, M::ToSimple, false, simple, H::ReturnOverdue},
        {S::Incomplete, M::ToSimple, false, simple, H::ReturnOverdue},
        {S::Incomplete, M::ToSimple, true, simple, std::nullopt},
        {S::Incomplete, M::None, false, simple, std::nullopt},
        // Docked in mass-storage mode and ordered back: off the bus, or
        // still there; before the order nothing runs.
        {S::ArrivedToSimple, M::ToSimple, false, simple - just, std::nullopt},
        {S::ArrivedToSimple, M::ToSimple, false, simple, H::ReturnOverdue},
        {S::ArrivedToSimple, M::ToSimple, true, simple, H::NotSentBack},
        {S::ArrivedToSimple, M::None, true, simple + volume, std::nullopt},
        // In mass-storage mode without a volume.
        {S::Msc, M::None, true, volume - just, std::nullopt},
        {S::Msc, M::None, true, volume, H::VolumeOverdue},
        {S::MscArrived, M::None, true, volume - just, std::nullopt},
        {S::MscArrived, M::None, true, volume, H::VolumeOverdue},
        // Everything else waits as long as it takes.
        {S::Done, M::None, true, msc + simple + volume, std::nullopt},
        {S::WaitDrive, M::None, true, msc + simple + volume, std::nullopt},
        {S::CollectStart, M::None, true, msc + simple + volume, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DueTimer(PortFacts{row.state, row.awaiting, row.in_state}, row.present), row.fires)
            << StateNumber(row.state) << " after " << row.in_state.count() << " ms";
}

TEST(PortLifecycle, DriveLetterIsFreeWhenOneOfDToZIsLeftForTheCamera)
{
    const auto letters = [](char from, char to) {
        std::uint32_t mask = 0;
        for (char c = from; c <= to; ++c)
            mask |= 1u << (c - 'A');
        return mask;
    };
    struct Row {
        std::uint32_t in_use;
        int on_the_way, waiting;
        S asking;
        bool free;
    };
    const Row rows[] = {
        {letters('A', 'C'), 0, 0, S::Detected, true},  // A, B and C never count
        {letters('D', 'Y'), 0, 0, S::Detected, true},  // 23 - 22 = 1
        {letters('D', 'Y'), 1, 0, S::Detected, false},  // 23 - 22 - 1 = 0
        {letters('D', 'Y'), 0, 1, S::Detected, false},  // the waiting camera comes first
        {letters('D', 'Y'), 0, 1, S::WaitDrive, true},  // ... unless it is the one asking
        {letters('D', 'Z'), 0, 0, S::WaitDrive, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DriveLetterFree(row.in_use, row.on_the_way, row.waiting, row.asking), row.free)
            << std::hex << row.in_use << " " << row.on_the_way << " " << row.waiting;
    for (S state : kRecordStates)
        EXPECT_EQ(OnTheWayToDriveLetter(state), state == S::ToMsc || state == S::ToMscGone || state == S::Msc ||
                                                    state == S::MscArrived || state == S::ArrivedToSimple ||
                                                    state == S::WaitDestination);
}

}  // namespace
