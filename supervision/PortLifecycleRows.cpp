#include "supervision/PortLifecycleRows.h"

#include <utility>

namespace lifecycle {

std::vector<S> AllRecordStates()
{
    return {std::begin(kRecordStates), std::end(kRecordStates)};
}

namespace {

Row Filled(Row row, Fill fill)
{
    row.fill = fill;
    return row;
}


std::vector<S> AllRecordStatesBut(std::initializer_list<S> but)
{
    std::vector<S> states = AllRecordStates();
    std::erase_if(states, [&](S s) { return std::find(but.begin(), but.end(), s) != but.end(); });
    return states;
}

PortStep Step(S state, E event, const wchar_t* log = nullptr)
{
    PortStep step;
    step.state = state;
    step.event = event;
    if (log)
        step.log = log;
    return step;
}

template <typename Change>
PortStep With(PortStep step, Change change)
{
    change(step);
    return step;
}

Row Keep(H what, std::vector<S> from, E event = E::None, const wchar_t* log = nullptr)
{
    return {what, std::move(from), Step(S::Empty, event, log), true};
}

Row Removal(H what, std::vector<S> from, const wchar_t* log, bool check_anew = false)
{
    Row row{what, std::move(from), With(Step(S::Empty, E::Absent, log), [&](PortStep& s) {
                                       s.remove = true;
                                       s.check_anew = check_anew;
                                       s.awaits = ModeChange::None;
                                   })};
    if (check_anew)
        row.intake = Intake::Strip;
    return row;
}

// A camera back from mass-storage mode: the record takes the new device, the
// window hears of it, and the camera's LED says it is back.
PortStep BackFromMsc(S state)
{
    PortStep step = Step(state, E::Empty, L"カメラ(シンプルモード)を検出しました(MSCモードからの遷移)");
    step.take_device = true;
    step.led = PortLed::Back;
    step.awaits = ModeChange::None;
    return step;
}

// A camera held back at its port until it is taken out.
PortStep Held(S state, E event, const wchar_t* log)
{
    PortStep step = Step(state, event, log);
    step.led = PortLed::Held;
    return step;
}

// A run's end. A camera sent back is expected back in simple mode only from
// the moment the order goes to it (SendBackOrdered): until then a camera
// that leaves its port has been taken out.
PortStep Collected(S state, bool send_back)
{
    PortStep step = Step(state, E::Count);
    step.send_back = send_back;
    return step;
}

// The record goes and the camera at its port is checked from the start,
// quietly: the check says what it found.
Row QuietRemoval(H what, std::vector<S> from)
{
    Row row{what, std::move(from), With(Step(S::Empty, E::None), [](PortStep& s) {
                                       s.remove = true;
                                       s.check_anew = true;
                                       s.awaits = ModeChange::None;
                                   })};
    row.intake = Intake::Strip;
    return row;
}

}  // namespace

std::vector<Row> ListedRows()
{
    return {
        // The camera left its port: whatever it was doing, the record goes.
        // Docked again, anywhere, it is a new camera.
        Removal(H::CameraGone, AllRecordStates(), L"カメラ切断"),
        // Off the bus on its way to the mode it was sent to.
        {H::CameraAway, {S::ToMsc}, Step(S::ToMscGone, E::None, L"カメラ切断(MSCモードに遷移中)")},
        // ... having taken an order to switch whose answer was lost.
        {H::CameraAway, {S::Detected, S::WaitDrive},
         With(Step(S::ToMscGone, E::Absent, L"カメラ切断(MSCモードに遷移中)"),
              [](PortStep& s) { s.shown = S::ToMsc; })},
        {H::CameraAway, {S::ToSimple}, Step(S::ToSimpleGone, E::None, L"カメラ切断(シンプルモードに遷移中)")},
        Keep(H::CameraAway, {S::ToMscGone, S::ToSimpleGone, S::Stopped, S::Incomplete, S::ArrivedToSimple}),
        // ... and not back in time.
        Removal(H::ReturnOverdue, kSentToMsc, L"カメラがMSCモードで接続されませんでした"),
        Removal(H::ReturnOverdue, {S::Stopped, S::Incomplete, S::ToSimpleGone, S::ArrivedToSimple}, L"カメラ切断"),
        // Ordered back and still there in mass-storage mode: held until it
        // is docked again.
        {H::NotSentBack, {S::ArrivedToSimple},
         With(Step(S::MscAtStart, E::Absent, L"カメラがシンプルモードに戻りませんでした"),
              [](PortStep& s) { s.awaits = ModeChange::None; })},

        // The record's own simple-mode device, once per poll: only a camera
        // that waits for a drive letter does something.
        {H::SimpleDevice, {S::WaitDrive},
         With(Step(S::WaitDrive, E::None), [](PortStep& s) { s.try_switch = true; }), true, nullptr,
         Intake::Strip},
        Keep(H::SimpleDevice, AllRecordStatesBut({S::WaitDrive, S::ToMscGone, S::Msc, S::MscAtStart,
                                                  S::CollectStart, S::MscAtStartFound, S::Stopped, S::ToSimple,
                                                  S::ToSimpleGone, S::MscArrived, S::ArrivedToSimple})),

        // Back in the mode it was sent to (also after an order whose answer
        // was lost, when it left and came back between two polls).
        {H::BackInMsc, {S::ToMsc, S::ToMscGone, S::Detected, S::WaitDrive},
         With(Step(S::Msc, E::None, L"カメラ(MSCモード)を検出しました(シンプルモードからの遷移)"), [](PortStep& s) {
             s.take_device = true;
             s.awaits = ModeChange::None;
         })},
        {H::BackInSimple, {S::Stopped}, BackFromMsc(S::BackAfterStop)},
        {H::BackInSimple, {S::ToSimple, S::ToSimpleGone}, BackFromMsc(S::Done)},
        // Sent back after a run that could not collect everything: held,
        // with the LED that says so, until it is taken out.
        {H::BackInSimple, {S::Incomplete}, With(BackFromMsc(S::Incomplete), [](PortStep& s) {
             s.event = E::Absent;
             s.led = PortLed::Held;
         })},
        // Another camera where the record's camera was to come back: the
        // record goes and the camera is checked from the start.
        Removal(H::OtherCamera, kSentBack, L"カメラ切断", true),
        // A camera docked in mass-storage mode and sent back is a new camera
        // once it is in simple mode (whatever camera is at the port then).
        QuietRemoval(H::BackInSimple, {S::ArrivedToSimple}),
        QuietRemoval(H::OtherCamera, {S::ArrivedToSimple}),

        // Waiting in mass-storage mode without a usable volume.
        {H::VolumeOverdue, {S::Msc}, Step(S::RunFailed, E::Empty, L"カメラのドライブが見つかりませんでした")},
        // Not sent back without its volume: held until it is docked again.
        {H::VolumeOverdue, {S::MscArrived}, Step(S::MscAtStart, E::Absent, L"カメラのドライブが見つかりませんでした")},
        // A camera held as a duplicate is checked again once the other goes.
        {H::DuplicateCleared, {S::IdDuplicate},
         With(Step(S::Detected, E::Absent, L"IDの重複が解消されたため、カメラを確認し直します"),
              [](PortStep& s) { s.check_anew = true; }),
         false, nullptr, Intake::Skip},

        // A port without a record.
        {H::MscAtStart, {S::Empty}, Step(S::MscAtStart, E::Absent, L"カメラ(MSCモード)を検出しました(起動時)"),
         false, nullptr, Intake::Skip},
        // Docked in mass-storage mode while the application runs: nothing
        // is known of it but that it is there. Once its volume is found it is
        // sent back to simple mode, and checked there.
        {H::MscArrived, {S::Empty},
         Step(S::MscArrived, E::Absent, L"カメラ(MSCモード)を検出しました(シンプルモードに戻して確認します)"), false,
         nullptr, Intake::Skip},
        {H::Detected, {S::Empty}, Step(S::Detected, E::Absent, L"カメラ(シンプルモード)を検出しました"), false,
         nullptr, Intake::Skip},

        // The new-camera check.
        {H::IdUnreadable, {S::Detected}, Held(S::IdUnreadable, E::Absent, L"IDを読み出せませんでした")},
        {H::FirmwareOld, {S::Detected}, Held(S::FirmwareOld, E::Identity, L"FWの更新が必要です")},
        {H::IdUnset, {S::Detected}, Held(S::IdUnset, E::Identity, L"カメラIDの設定が必要です")},
        Filled({H::IdUnusable, {S::Detected},
                Held(S::IdUnset, E::Identity, L"IDをフォルダ名に使用できないため、IDの設定が必要です (%s)")},
               Fill::Detail),
        {H::IdDuplicate, {S::Detected}, Held(S::IdDuplicate, E::Identity, L"IDが重複しています")},
        {H::IdAccepted, {S::Detected},
         With(Step(S::Detected, E::Identity), [](PortStep& s) { s.shown = S::Checking; })},
        // Without its folder the camera is not switched: nothing could be
        // collected.
        {H::FolderNotMade, {S::Detected}, Held(S::RunFailed, E::Empty, nullptr)},
        // The save folder is not there (or too small for the run): the
        // camera waits, and the port says why, once for each cause.
        Filled({H::DestinationUnavailable, {S::Detected, S::CollectStart}, Step(S::WaitDestination, E::Absent, L"%s")},
               Fill::Detail),
        Filled(Keep(H::DestinationUnavailable, {S::WaitDestination}, E::None, L"%s"), Fill::Detail),
        {H::CheckResumes, {S::WaitDestination},
         With(Step(S::Detected, E::Identity), [](PortStep& s) { s.shown = S::Checking; })},
        {H::CollectionResumes, {S::WaitDestination},
         With(Step(S::CollectStart, E::Empty), [](PortStep& s) { s.shown = S::Collecting; })},

        // The switch to mass-storage mode: only while new work may start.
        {H::SwitchDue, {S::Detected, S::WaitDrive},
         With(Step(S::Empty, E::None), [](PortStep& s) { s.try_switch = true; }), true, nullptr, Intake::Strip},
        {H::Switched, {S::Detected, S::WaitDrive},
         With(Step(S::ToMsc, E::Absent), [](PortStep& s) { s.awaits = ModeChange::ToMsc; })},
        {H::SwitchFailed, {S::Detected, S::WaitDrive},
         With(Step(S::WaitDrive, E::Absent, L"SetMSDC failed"), [](PortStep& s) { s.awaits = ModeChange::None; })},
        // The camera may have taken an order whose answer was lost: until
        // the order is sent again it is expected back in mass-storage mode
        // if it leaves the bus.
        {H::SwitchUnanswered, {S::Detected, S::WaitDrive},
         With(Step(S::Empty, E::None), [](PortStep& s) { s.awaits = ModeChange::ToMsc; }), true},
        {H::NoFreeLetter, {S::Detected}, Step(S::WaitDrive, E::Absent, L"ドライブレターに空がありません")},
        // A waiting camera reports its state in every cycle, quietly.
        {H::NoFreeLetter, {S::WaitDrive}, Step(S::WaitDrive, E::Absent)},

        // The volume scanner found the camera's volume. It looks again at
        // every scan until the state takes it, so other states keep quiet.
        {H::VolumeFound, {S::MscAtStart}, Step(S::MscAtStartFound, E::None)},
        {H::VolumeFound, {S::Msc},
         With(Step(S::CollectStart, E::None), [](PortStep& s) { s.start_collection = true; }), false, nullptr,
         Intake::Skip},
        // ... for a camera docked in mass-storage mode: its run sends it back.
        {H::VolumeFound, {S::MscArrived},
         With(Step(S::ArrivedToSimple, E::Absent), [](PortStep& s) { s.start_collection = true; }), false, nullptr,
         Intake::Skip},
        Keep(H::VolumeFound, AllRecordStatesBut({S::MscAtStart, S::Msc, S::MscArrived})),
        // A volume that does not prove to be the camera's is given a little
        // while (the camera may still be writing it); then the port is held.
        {H::VolumeRefused, {S::Msc}, Step(S::RunFailed, E::Empty, L"ファイル収集を開始できませんでした"), false,
         &TimingTable::volume_check_limit},
        // A camera found at start is only marked: it is never collected.
        {H::VolumeRefused, {S::MscAtStart}, Step(S::MscAtStartFound, E::None)},
        Keep(H::VolumeRefused, AllRecordStatesBut({S::MscAtStart, S::Msc})),
        // A camera back at a port that awaited its camera in mass-storage
        // mode whose volume names another camera's IDs is another camera:
        // the record's camera has gone (its IDs are free again), and the
        // camera there is one docked in mass-storage mode.
        {H::VolumeOfAnother, {S::Msc}, With(Step(S::MscArrived, E::Absent, L"カメラ切断"), [](PortStep& s) {
             s.forget_identity = true;
             s.awaits = ModeChange::None;
         })},
        {H::CollectionNotStarted, {S::CollectStart},
         Step(S::RunFailed, E::Empty, L"システムエラー: Run() failed")},

        // The collection.
        {H::CollectionBegins, {S::CollectStart},
         With(Step(S::CollectStart, E::Empty), [](PortStep& s) { s.shown = S::Collecting; })},
        // Without its folder the run ends at once and the camera stays as it
        // is: no event, no command.
        Keep(H::NoDestination, {S::CollectStart}, E::None, L"保存先フォルダの作成に失敗しました"),
        {H::CollectionComplete, {S::CollectStart}, With(Collected(S::ToSimple, true), [](PortStep& s) {
             s.led = PortLed::Collected;
         })},
        {H::CollectionStopped, {S::CollectStart}, Collected(S::Stopped, false)},
        // What could not be collected stays on the camera; it goes back to
        // simple mode (freeing its drive letter) and is held there.
        {H::CollectionIncomplete, {S::CollectStart}, Collected(S::Incomplete, true)},
        // The camera left during the run: there is nothing to send back, and
        // once it is off the bus its record goes.
        {H::CollectionCameraLeft, {S::CollectStart},
         With(Collected(S::Incomplete, false), [](PortStep& s) { s.awaits = ModeChange::None; })},
        // The application ends: the camera goes back to simple mode with
        // what was collected so far; the rest stays on it.
        {H::CollectionWoundDown, {S::CollectStart, S::WaitDestination}, Collected(S::Stopped, true)},
        // The order to return to simple mode goes to the camera now: from
        // here on it is expected to leave the bus and come back.
        {H::SendBackOrdered, {S::Stopped, S::Incomplete, S::ToSimple, S::ArrivedToSimple},
         With(Step(S::Empty, E::None), [](PortStep& s) { s.awaits = ModeChange::ToSimple; }), true},
        // The camera is still there and did not take the order (one that
        // left meanwhile is followed on the bus): it is not expected back.
        // After a run it keeps its state; one docked in mass-storage mode
        // is held until it is docked again.
        {H::SendBackFailed, kSentBack, With(Step(S::Empty, E::None), [](PortStep& s) { s.awaits = ModeChange::None; }),
         true},
        {H::SendBackFailed, {S::ArrivedToSimple},
         With(Step(S::MscAtStart, E::Absent), [](PortStep& s) { s.awaits = ModeChange::None; })},
    };
}

Row Unexpected(H what, std::vector<S> from)
{
    return Filled(Keep(what, std::move(from), E::None, L"想定外の出来事のため、状態を変えません (状態 %d, %s)"),
                  Fill::StateAndHappening);
}

}  // namespace lifecycle
