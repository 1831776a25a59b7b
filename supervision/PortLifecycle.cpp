#include "supervision/PortLifecycle.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

using H = PortHappening;
using E = PortEventText;

// A row matches when the state is one of `from` (any state when `from` is
// empty); the first matching row of a happening wins.
struct Row {
    H what;
    std::vector<int> from;
    PortStep step;  // `state` -1 keeps the state as it was
};

constexpr int kSame = -1;

PortStep Step(int state, E event, const wchar_t* log = nullptr)
{
    PortStep step;
    step.state = state;
    step.event = event;
    if (log)
        step.log = log;
    return step;
}

PortStep With(PortStep step, void (*change)(PortStep&))
{
    change(step);
    return step;
}

// A camera back from mass-storage mode: the record takes the new device, the
// window hears of it, and the camera's LED says it is back.
PortStep BackFromMsc(int state)
{
    PortStep step = Step(state, E::Empty, L"カメラ(シンプルモード)を検出しました(MSCモードからの遷移)");
    step.take_device = true;
    step.first_contact_rest = true;
    step.led = PortLed::Back;
    return step;
}

// A camera held back at its port until it is taken out.
PortStep Held(int state, E event, const wchar_t* log)
{
    PortStep step = Step(state, event, log);
    step.led = PortLed::Held;
    return step;
}

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        // The camera is no longer on the bus. Only during a change of mode is
        // the record kept, to meet the camera in its other mode.
        {H::CameraGone, {ST_TO_MSC}, Step(ST_TO_MSC_GONE, E::None, L"カメラ切断(MSCモードに遷移中)")},
        {H::CameraGone, {ST_TO_SIMPLE}, Step(ST_TO_SIMPLE_GONE, E::None, L"カメラ切断(シンプルモードに遷移中)")},
        // An incomplete run sends its camera back to simple mode: the record
        // waits for it, as for a complete one.
        {H::CameraGone, {ST_TO_MSC_GONE, ST_TO_SIMPLE_GONE, ST_INCOMPLETE}, Step(kSame, E::None)},
        {H::CameraGone, {}, With(Step(ST_EMPTY, E::Absent, L"カメラ切断"), [](PortStep& s) { s.remove = true; })},
        {H::SwitchTimedOut, {ST_TO_MSC, ST_TO_MSC_GONE},
         With(Step(ST_EMPTY, E::Absent, L"カメラがMSCモードで接続されませんでした"), [](PortStep& s) { s.remove = true; })},
        {H::SwitchTimedOut, {ST_INCOMPLETE},
         With(Step(ST_EMPTY, E::Absent, L"カメラ切断"), [](PortStep& s) { s.remove = true; })},
        // Another camera (or the same one, docked anew) where the record's
        // camera was: the record goes and the camera is checked from the
        // start.
        {H::OtherCamera, {}, With(Step(ST_EMPTY, E::Absent, L"カメラ切断"), [](PortStep& s) {
             s.remove = true;
             s.check_anew = true;
         })},

        // A simple-mode device where one was before.
        {H::SimpleDevice, {ST_WAIT_DRIVE}, With(Step(kSame, E::None), [](PortStep& s) { s.try_switch = true; })},
        // A simple-mode camera where one left for mass-storage mode: it did
        // not make the switch (or another camera was docked); check it anew.
        {H::SimpleDevice, {ST_TO_MSC_GONE}, With(Step(ST_EMPTY, E::Absent, L"カメラ切断"), [](PortStep& s) {
             s.remove = true;
             s.check_anew = true;
         })},
        {H::SimpleDevice, {}, Step(kSame, E::None)},

        // Back in simple mode from mass-storage mode.
        {H::SimpleAfterMsc, {ST_STOPPED}, BackFromMsc(ST_BACK_AFTER_STOP)},
        {H::SimpleAfterMsc, {ST_TO_SIMPLE, ST_TO_SIMPLE_GONE}, BackFromMsc(ST_DONE)},
        // Sent back after a run that could not collect everything: held,
        // with the LED that says so, until it is taken out.
        {H::SimpleAfterMsc, {ST_INCOMPLETE}, With(BackFromMsc(ST_INCOMPLETE), [](PortStep& s) {
             s.event = E::Absent;
             s.led = PortLed::Held;
         })},
        {H::SimpleAfterMsc, {}, BackFromMsc(ST_BACK_OTHER)},

        // In mass-storage mode where a simple-mode device was.
        {H::MscDevice, {ST_TO_MSC, ST_TO_MSC_GONE},
         With(Step(ST_MSC, E::None, L"カメラ(MSCモード)を検出しました(シンプルモードからの遷移)"),
              [](PortStep& s) { s.take_device = true; })},
        {H::MscDevice, {ST_MSC_UNEXPECTED}, Step(kSame, E::None)},
        {H::MscDevice, {}, Step(ST_MSC_UNEXPECTED, E::None, L"カメラ(MSCモード)を検出しました(シンプルモードからの想定外の遷移: %d)")},

        {H::MscAtStart, {ST_EMPTY}, Step(ST_MSC_AT_START, E::Absent, L"カメラ(MSCモード)を検出しました(起動時)")},

        // The new-camera check.
        {H::Detected, {ST_EMPTY},
         With(Step(ST_DETECTED, E::Absent, L"カメラ(シンプルモード)を検出しました"),
              [](PortStep& s) { s.first_contact_rest = true; })},
        {H::IdUnreadable, {ST_DETECTED}, Held(ST_ID_UNREADABLE, E::Absent, L"IDを読み出せませんでした")},
        {H::FirmwareOld, {ST_DETECTED}, Held(ST_FW_OLD, E::Identity, L"FWの更新が必要です")},
        {H::IdUnset, {ST_DETECTED}, Held(ST_ID_UNSET, E::Identity, L"カメラIDの設定が必要です")},
        {H::IdUnusable, {ST_DETECTED},
         Held(ST_ID_UNSET, E::Identity, L"IDをフォルダ名に使用できないため、IDの設定が必要です (%s)")},
        {H::IdDuplicate, {ST_DETECTED}, Held(ST_ID_DUPLICATE, E::Identity, L"IDが重複しています")},
        {H::IdAccepted, {ST_DETECTED},
         With(Step(kSame, E::Identity), [](PortStep& s) { s.event_state = ST_CHECKING; })},
        // Without its folder the camera is not switched: nothing could be
        // collected.
        {H::FolderNotMade, {ST_DETECTED}, Held(ST_RUN_FAILED, E::Empty, nullptr)},

        // The switch to mass-storage mode.
        {H::Switched, {ST_DETECTED, ST_WAIT_DRIVE}, Step(ST_TO_MSC, E::Absent)},
        {H::SwitchFailed, {ST_DETECTED, ST_WAIT_DRIVE}, Step(ST_WAIT_DRIVE, E::Absent, L"SetMSDC failed")},
        {H::NoFreeLetter, {ST_DETECTED}, Step(ST_WAIT_DRIVE, E::Absent, L"ドライブレターに空がありません")},
        {H::NoFreeLetter, {ST_WAIT_DRIVE}, Step(ST_WAIT_DRIVE, E::Absent)},

        // The volume scanner found the camera's volume.
        {H::VolumeFound, {ST_MSC_AT_START}, Step(ST_MSC_AT_START_FOUND, E::None)},
        {H::VolumeFound, {ST_MSC},
         With(Step(ST_COLLECT_START, E::None), [](PortStep& s) { s.start_collection = true; })},
        {H::CollectionNotStarted, {ST_COLLECT_START}, Step(ST_RUN_FAILED, E::Empty, L"システムエラー: Run() failed")},
        // A camera in mass-storage mode whose volume cannot be collected:
        // held until it is taken out.
        {H::VolumeRefused, {ST_MSC}, Step(ST_RUN_FAILED, E::Empty, L"ファイル収集を開始できませんでした")},
        {H::VolumeNotFound, {ST_MSC}, Step(ST_RUN_FAILED, E::Empty, L"カメラのドライブが見つかりませんでした")},

        // The collection.
        {H::CollectionBegins, {ST_COLLECT_START},
         With(Step(kSame, E::Empty), [](PortStep& s) { s.event_state = ST_COLLECTING; })},
        {H::CollectionComplete, {ST_COLLECT_START},
         With(Step(ST_TO_SIMPLE, E::Count), [](PortStep& s) {
             s.led = PortLed::Collected;
             s.send_back = true;
         })},
        {H::CollectionStopped, {ST_COLLECT_START}, Step(ST_STOPPED, E::Count)},
        // What could not be collected stays on the camera; it goes back to
        // simple mode (freeing its drive letter) and is held there.
        {H::CollectionIncomplete, {ST_COLLECT_START},
         With(Step(ST_INCOMPLETE, E::Count), [](PortStep& s) { s.send_back = true; })},
        // The application ends: the camera goes back to simple mode with
        // what was collected so far; the rest stays on it.
        {H::CollectionWoundDown, {ST_COLLECT_START},
         With(Step(ST_STOPPED, E::Count), [](PortStep& s) { s.send_back = true; })},
    };
    return rows;
}

}  // namespace

PortStep NextPortStep(int state, PortHappening what, const wxString& detail)
{
    for (const Row& row : Rows()) {
        if (row.what != what)
            continue;
        if (!row.from.empty() && std::find(row.from.begin(), row.from.end(), state) == row.from.end())
            continue;
        PortStep step = row.step;
        if (step.state == kSame)
            step.state = state;
        if (step.log.Contains("%d"))
            step.log = wxString::Format(step.log, state);
        else if (step.log.Contains("%s"))
            step.log = wxString::Format(step.log, detail);
        return step;
    }
    PortStep nothing;
    nothing.state = state;
    return nothing;
}
