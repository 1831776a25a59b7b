// The port lifecycle on its own: every state a port can be in, what each
// happening does to it and what the reporter is asked to carry out.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "supervision/PortLifecycle.h"

namespace {

using H = PortHappening;
using E = PortEventText;

// What a step asks for, in one comparable line: "state event[:shown] led
// flags | log".
std::string Describe(const PortStep& s)
{
    static const char* const events[] = {"-", "event", "identity", "empty", "count"};
    static const char* const leds[] = {"", " led-held", " led-back", " led-collected"};
    std::string text = std::to_string(s.state) + " " + events[static_cast<int>(s.event)];
    if (s.event != E::None && s.EventState() != s.state)
        text += ":" + std::to_string(s.EventState());
    text += leds[static_cast<int>(s.led)];
    if (s.remove)
        text += " remove";
    if (s.check_anew)
        text += " check-anew";
    if (s.take_device)
        text += " take-device";
    if (s.first_contact_rest)
        text += " rest";
    if (s.try_switch)
        text += " switch";
    if (s.start_collection)
        text += " collect";
    if (s.send_back)
        text += " send-back";
    if (!s.log.empty())
        text += " | " + s.log.utf8_string();
    return text;
}

struct Row {
    int state;
    H what;
    std::string expected;
};

void Check(const std::vector<Row>& rows, const wxString& detail = wxString())
{
    for (const Row& row : rows)
        EXPECT_EQ(Describe(NextPortStep(row.state, row.what, detail)), row.expected)
            << "state " << row.state << ", happening " << static_cast<int>(row.what);
}

// Every state of a record whose camera is no longer on the bus.
TEST(PortLifecycle, CameraGoneRemovesTheRecordExceptDuringAChangeOfMode)
{
    std::vector<Row> rows = {
        {ST_TO_MSC, H::CameraGone, "10 - | カメラ切断(MSCモードに遷移中)"},
        {ST_TO_SIMPLE, H::CameraGone, "25 - | カメラ切断(シンプルモードに遷移中)"},
        {ST_TO_MSC_GONE, H::CameraGone, "10 -"},
        {ST_TO_SIMPLE_GONE, H::CameraGone, "25 -"},
        // A camera that does not come back from the switch in time.
        {ST_TO_MSC, H::SwitchTimedOut, "0 event remove | カメラがMSCモードで接続されませんでした"},
        {ST_TO_MSC_GONE, H::SwitchTimedOut, "0 event remove | カメラがMSCモードで接続されませんでした"},
        {ST_WAIT_DRIVE, H::SwitchTimedOut, "8 -"},
    };
    // An incomplete run sent its camera back; the record waits for it.
    rows.push_back({ST_INCOMPLETE, H::CameraGone, "23 -"});
    rows.push_back({ST_INCOMPLETE, H::SwitchTimedOut, "0 event remove | カメラ切断"});
    for (int state : {ST_FW_OLD, ST_ID_UNREADABLE, ST_ID_UNSET, ST_ID_DUPLICATE, ST_WAIT_DRIVE, ST_DONE,
                      ST_BACK_AFTER_STOP, ST_BACK_OTHER, ST_MSC, ST_MSC_UNEXPECTED, ST_MSC_AT_START,
                      ST_COLLECT_START, ST_MSC_AT_START_FOUND, ST_RUN_FAILED, ST_STOPPED})
        rows.push_back({state, H::CameraGone, "0 event remove | カメラ切断"});
    Check(rows);
}

TEST(PortLifecycle, DevicesSeenAtAPortWithARecord)
{
    const std::string back = " led-back take-device rest | カメラ(シンプルモード)を検出しました(MSCモードからの遷移)";
    std::vector<Row> rows = {
        // The same simple-mode camera again: only a waiting one does something.
        {ST_WAIT_DRIVE, H::SimpleDevice, "8 - switch"},
        // Back in simple mode instead of mass-storage mode: checked anew.
        {ST_TO_MSC_GONE, H::SimpleDevice, "0 event remove check-anew | カメラ切断"},
        // Back from mass-storage mode.
        {ST_STOPPED, H::SimpleAfterMsc, "12 empty" + back},
        {ST_TO_SIMPLE, H::SimpleAfterMsc, "11 empty" + back},
        {ST_TO_SIMPLE_GONE, H::SimpleAfterMsc, "11 empty" + back},
        // In mass-storage mode after a switch, or unexpectedly.
        {ST_TO_MSC, H::MscDevice, "14 - take-device | カメラ(MSCモード)を検出しました(シンプルモードからの遷移)"},
        {ST_TO_MSC_GONE, H::MscDevice, "14 - take-device | カメラ(MSCモード)を検出しました(シンプルモードからの遷移)"},
        {ST_MSC_UNEXPECTED, H::MscDevice, "15 -"},
        {ST_EMPTY, H::MscAtStart, "16 event | カメラ(MSCモード)を検出しました(起動時)"},
    };
    for (int state : {ST_FW_OLD, ST_ID_UNREADABLE, ST_ID_UNSET, ST_ID_DUPLICATE, ST_TO_MSC, ST_DONE,
                      ST_BACK_AFTER_STOP, ST_BACK_OTHER})
        rows.push_back({state, H::SimpleDevice, std::to_string(state) + " -"});
    for (int state : {ST_MSC, ST_MSC_AT_START, ST_COLLECT_START, ST_MSC_AT_START_FOUND, ST_RUN_FAILED})
        rows.push_back({state, H::SimpleAfterMsc, "13 empty" + back});
    // Sent back after an incomplete run: held.
    rows.push_back({ST_INCOMPLETE, H::SimpleAfterMsc,
                    "23 event led-held take-device rest | カメラ(シンプルモード)を検出しました(MSCモードからの遷移)"});
    // Whatever the state: a camera that is not the record's.
    for (int state : {ST_WAIT_DRIVE, ST_DONE, ST_TO_SIMPLE, ST_TO_SIMPLE_GONE, ST_STOPPED, ST_MSC_AT_START})
        rows.push_back({state, H::OtherCamera, "0 event remove check-anew | カメラ切断"});
    for (int state : {ST_FW_OLD, ST_ID_UNREADABLE, ST_ID_UNSET, ST_ID_DUPLICATE, ST_WAIT_DRIVE, ST_DONE,
                      ST_BACK_AFTER_STOP, ST_BACK_OTHER})
        rows.push_back({state, H::MscDevice,
                        "15 - | カメラ(MSCモード)を検出しました(シンプルモードからの想定外の遷移: " +
                            std::to_string(state) + ")"});
    Check(rows);
}

TEST(PortLifecycle, NewCameraCheckHoldsOrSwitches)
{
    Check({
        {ST_EMPTY, H::Detected, "2 event rest | カメラ(シンプルモード)を検出しました"},
        {ST_DETECTED, H::IdUnreadable, "3 event led-held | IDを読み出せませんでした"},
        {ST_DETECTED, H::FirmwareOld, "1 identity led-held | FWの更新が必要です"},
        {ST_DETECTED, H::IdUnset, "4 identity led-held | カメラIDの設定が必要です"},
        {ST_DETECTED, H::IdDuplicate, "5 identity led-held | IDが重複しています"},
        {ST_DETECTED, H::IdAccepted, "2 identity:6"},
        {ST_DETECTED, H::FolderNotMade, "20 empty led-held"},
        {ST_DETECTED, H::Switched, "9 event"},
        {ST_DETECTED, H::SwitchFailed, "8 event | SetMSDC failed"},
        {ST_DETECTED, H::NoFreeLetter, "8 event | ドライブレターに空がありません"},
        // A waiting camera reports its state in every cycle, quietly.
        {ST_WAIT_DRIVE, H::Switched, "9 event"},
        {ST_WAIT_DRIVE, H::SwitchFailed, "8 event | SetMSDC failed"},
        {ST_WAIT_DRIVE, H::NoFreeLetter, "8 event"},
    });
    Check({{ST_DETECTED, H::IdUnusable, "4 identity led-held | IDをフォルダ名に使用できないため、IDの設定が必要です (../x / U1)"}},
          "../x / U1");
}

TEST(PortLifecycle, VolumeAndCollection)
{
    Check({
        {ST_MSC_AT_START, H::VolumeFound, "19 -"},
        {ST_MSC, H::VolumeFound, "18 - collect"},
        {ST_COLLECT_START, H::CollectionNotStarted, "20 empty | システムエラー: Run() failed"},
        {ST_COLLECT_START, H::CollectionBegins, "18 empty:21"},
        {ST_COLLECT_START, H::CollectionComplete, "24 count led-collected send-back"},
        {ST_COLLECT_START, H::CollectionStopped, "22 count"},
        {ST_COLLECT_START, H::CollectionIncomplete, "23 count send-back"},
        {ST_COLLECT_START, H::CollectionWoundDown, "22 count send-back"},
        // A volume is handed on once; other states ignore it.
        {ST_COLLECT_START, H::VolumeFound, "18 -"},
        {ST_MSC_AT_START_FOUND, H::VolumeFound, "19 -"},
        {ST_TO_MSC, H::VolumeFound, "9 -"},
    });
}

}  // namespace
