// The USB thread against simulated docking stations and cameras.

#include <filesystem>

#include "UsbWorld.h"
#include "camera/CameraSettings.h"
#include "supervision/PortState.h"
#include "tests/support/RecordingClock.h"

namespace usbtest {
namespace {

namespace fs = std::filesystem;

TEST_F(UsbThreadTest, NewCameraIsCheckedSetUpAndSwitchedToMassStorage)
{
    ASSERT_EQ(Start(World({usbtest::Camera("cam1", 1, 3, "10001", "U00001")})), 1);

    ASSERT_TRUE(WaitForRecordState(1, 3, PortState::Msc));
    const auto events = PortEvents(1, 3);
    ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0].state, PortState::Detected);
    EXPECT_EQ(events[1].state, PortState::Checking);
    EXPECT_EQ(events[1].text, "10001\nU00001\n0102");
    EXPECT_EQ(events[2].state, PortState::ToMsc);

    const auto record = Record(1, 3);
    EXPECT_EQ(record->identity, (CameraIds{"10001", "U00001"}));
    EXPECT_EQ(record->vid, 0x2588);
    EXPECT_TRUE(fs::is_directory(save_folder_ / "10001" / "U00001"));

    const Json camera = usbtest::UsbThreadTest::Camera("cam1");
    EXPECT_EQ(camera["mode"], "msc");
    EXPECT_EQ(camera["clock_set"].get<std::string>().size(), 14u) << camera.dump();
    // The default bulk settings: resolution 4, quality 2, split 6, loop 1,
    // infrared 1, stabilisation 1, distortion 1, GPS 0, Wi-Fi 0, codec 0, volume 1.
    const std::string menu = camera["menu_config"];
    const std::pair<int, int> expected[] = {{0, 4}, {1, 2}, {3, 6}, {4, 1}, {6, 1}, {20, 1},
                                            {36, 1}, {9, 0}, {13, 0}, {2, 0}, {8, 1}};
    for (auto [byte, value] : expected)
        EXPECT_EQ(std::stoi(menu.substr(byte * 2, 2), nullptr, 16), value) << "byte " << byte;

    for (const wxString line : {L"[1:3] カメラ(シンプルモード)を検出しました", L"[1:3] 時刻を同期しました",
                                L"[1:3] 一括設定を行います", L"[1:3] 一括設定を行いました",
                                L"[1:3] 解像度: 1280x720 30P",
                                L"[1:3] MSCモードに遷移させます",
                                L"[1:3] カメラ(MSCモード)を検出しました(シンプルモードからの遷移)"})
        EXPECT_TRUE(Logged(line)) << line;
}


// Cameras that cannot go on are held: the state, the identity text, LED 0x35
// and nothing created below the save folder.
TEST_F(UsbThreadTest, ProblemCamerasAreHeldWithTheirReason)
{
    struct Case {
        std::string name, camera_id, user_id, firmware;
        PortState state;
        std::string text;
        std::wstring line;
    };
    const Case cases[] = {
        {"oldfw", "00000", "U00001", "0x0100", PortState::FirmwareOld, "00000\nU00001\n0100", L"[1:1] FWの更新が必要です"},
        {"unset", "00000", "U00002", "0x0102", PortState::IdUnset, "00000\nU00002\n0102", L"[1:2] カメラIDの設定が必要です"},
        {"dotdot", "..", "U00003", "0x0102", PortState::IdUnset, "..\nU00003\n0102", L""},
        {"climb", "../x", "U00004", "0x0102", PortState::IdUnset, "../x\nU00004\n0102", L""},
        {"slash", "a/b", "U00005", "0x0102", PortState::IdUnset, "a/b\nU00005\n0102", L""},
        {"newline", "10006", "ab\\ncd", "0x0102", PortState::IdUnset, "10006\nab?cd\n0102", L""},
        {"emptyuser", "10007", "", "0x0102", PortState::IdUnset, "10007\n\n0102", L""},
        // Not plain ASCII: valid UTF-8, and bytes that are no text at all.
        {"utf8", "1\\xc3\\xa90", "U00008", "0x0102", PortState::IdUnset, "1??0\nU00008\n0102", L""},
        {"latin1", "10009", "U\\xe90009", "0x0102", PortState::IdUnset, "10009\nU?0009\n0102", L""},
        {"reserved", "1*?08", "U00010", "0x0102", PortState::IdUnset, "1*?08\nU00010\n0102", L""},
        // Names Windows takes for devices, or strips.
        {"device", "CON", "U00011", "0x0102", PortState::IdUnset, "CON\nU00011\n0102", L""},
        {"devicewithext", "10012", "nul.txt", "0x0102", PortState::IdUnset, "10012\nnul.txt\n0102", L""},
        {"port", "Com1", "U00013", "0x0102", PortState::IdUnset, "Com1\nU00013\n0102", L""},
        {"trailingdot", "10014", "U0014.", "0x0102", PortState::IdUnset, "10014\nU0014.\n0102", L""},
    };
    // Eight ports to a station: the cases fill the first, then the second.
    const auto dock = [](int i) { return 1 + i / 8; };
    const auto port = [](int i) { return 1 + i % 8; };
    std::vector<Json> cameras;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
        cameras.push_back(usbtest::Camera(cases[i].name, dock(i), port(i), cases[i].camera_id, cases[i].user_id,
                                          cases[i].firmware));
    ASSERT_EQ(Start(World(cameras, 2)), 2);

    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitForRecordState(dock(i), port(i), c.state));
        ASSERT_TRUE(simtest::WaitFor([&] { return !SimpleLeds(c.name).empty(); }));
        const auto events = PortEvents(dock(i), port(i));
        ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
        EXPECT_EQ(events[0].state, PortState::Detected);
        EXPECT_EQ(events[1].state, c.state);
        EXPECT_EQ(events[1].text.utf8_string(), c.text);
        EXPECT_EQ(SimpleLeds(c.name), std::vector<int>{0x35});
        if (!c.line.empty()) {
            EXPECT_TRUE(Logged(c.line));
        }
        EXPECT_EQ(Camera(c.name)["mode"], "simple");
    }
    // The hostile IDs created nothing, anywhere.
    EXPECT_TRUE(fs::is_empty(save_folder_));
    EXPECT_FALSE(fs::exists(folder_.path() / "x"));
    EXPECT_TRUE(Logged(L"[1:6] IDをフォルダ名に使用できないため、IDの設定が必要です (10006 / ab?cd)"));
}

TEST_F(UsbThreadTest, UnreadableIdentityIsHeldWithoutText)
{
    Json camera = usbtest::Camera("cam1", 1, 1, "10001", "U00001");
    camera["faults"] = {{"status", {{"7", {{"status", 0}}}}}};
    ASSERT_EQ(Start(World({camera})), 1);

    ASSERT_TRUE(WaitForRecordState(1, 1, PortState::IdUnreadable));
    ASSERT_TRUE(simtest::WaitFor([&] { return !SimpleLeds("cam1").empty(); }));
    const auto events = PortEvents(1, 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].state, PortState::IdUnreadable);
    EXPECT_TRUE(events[1].text.empty());
    EXPECT_EQ(SimpleLeds("cam1"), std::vector<int>{0x35});
    EXPECT_TRUE(Logged(L"[1:1] IDを読み出せませんでした"));
    EXPECT_FALSE(Record(1, 1)->identity.has_value());
}

// A camera with the same IDs as another docked, or with IDs that differ only
// in case (one folder where names are compared without case, as on
// Windows): held, and the log names the port of the camera it repeats.
TEST_F(UsbThreadTest, SecondCameraWithTheSameIdsIsHeldAsDuplicate)
{
    ASSERT_EQ(Start(World({usbtest::Camera("first", 1, 1, "AB001", "U0000a"),
                           usbtest::Camera("twin", 1, 5, "AB001", "U0000a"),
                           usbtest::Camera("casetwin", 1, 6, "ab001", "u0000A")})),
              1);
    const std::vector<wxString> lines = Log();
    for (const auto& [port, text] : {std::pair{5, "AB001\nU0000a\n0102"}, std::pair{6, "ab001\nu0000A\n0102"}}) {
        SCOPED_TRACE(port);
        // The event follows the record's change: wait for the event itself.
        ASSERT_TRUE(WaitForState(1, port, PortState::IdDuplicate));
        EXPECT_EQ(States(1, port), (std::vector<PortState>{PortState::Detected, PortState::IdDuplicate}));
        EXPECT_EQ(PortEvents(1, port)[1].text, text);
        const std::vector<wxString> lines = Log();
        const auto held =
            std::find(lines.begin(), lines.end(), wxString::Format(L"[1:%d] IDが重複しています", port));
        ASSERT_NE(held, lines.end());
        ASSERT_NE(held + 1, lines.end());
        EXPECT_EQ(*(held + 1), wxString::Format(L"[1:%d] 同じIDのカメラ: [1:1]", port));
    }
    EXPECT_TRUE(WaitForRecordState(1, 1, PortState::Msc));
}

TEST_F(UsbThreadTest, CamerasWaitForAFreeDriveLetterAndPassOneAtATime)
{
    // 22 of the letters D to Z in use; the first camera takes the last one and
    // never comes back, so it keeps counting as on its way to a letter. The
    // others are docked once it has.
    Json world = World({usbtest::Camera("a", 1, 1, "10001", "U00001"), usbtest::Camera("b", 1, 2, "10002", "U00002"),
                        usbtest::Camera("c", 1, 3, "10003", "U00003")});
    world["cameras"][0]["faults"] = {{"no_return", true}};
    world["cameras"][1].erase("at");
    world["cameras"][2].erase("at");
    for (char letter = 'D'; letter <= 'Y'; ++letter)
        world["drives"].push_back({{"letter", std::string(1, letter)}, {"type", "fixed"}});
    ASSERT_EQ(Start(world), 1);

    ASSERT_TRUE(WaitForRecordState(1, 1, PortState::ToMscGone));
    Tool("plug b 1 2");
    Tool("plug c 1 3");
    ASSERT_TRUE(simtest::WaitFor([&] {
        const auto c = States(1, 3);
        return std::count(c.begin(), c.end(), PortState::WaitDrive) >= 3;
    }));
    EXPECT_EQ(States(1, 1), (std::vector<PortState>{PortState::Detected, PortState::Checking, PortState::ToMsc}));
    for (int port : {2, 3}) {
        const auto states = States(1, port);
        EXPECT_EQ(std::vector<PortState>(states.begin(), states.begin() + 3),
                  (std::vector<PortState>{PortState::Detected, PortState::Checking, PortState::WaitDrive}));
        EXPECT_EQ(std::count(states.begin(), states.end(), PortState::ToMsc), 0);
    }
    EXPECT_TRUE(Logged(L"[1:2] ドライブレターに空がありません"));
    EXPECT_TRUE(Logged(L"[1:3] ドライブレターに空がありません"));

    // One letter frees: the first waiting camera passes, the next one counts it.
    Tool("drive rm Y");
    ASSERT_TRUE(WaitForState(1, 2, PortState::ToMsc));
    recorder_.Clear();
    ASSERT_TRUE(simtest::WaitFor([&] { return States(1, 3).size() >= 3; }));
    const auto later = States(1, 3);
    EXPECT_TRUE(std::all_of(later.begin(), later.end(), [](PortState s) { return s == PortState::WaitDrive; }))
        << ::testing::PrintToString(later);
}

TEST_F(UsbThreadTest, FailedModeSwitchWaitsAndIsRetriedInTheNextCycle)
{
    Json camera = usbtest::Camera("cam1", 1, 4, "10001", "U00001");
    camera["faults"] = {{"msdc_fail", 2}};
    ASSERT_EQ(Start(World({camera})), 1);

    ASSERT_TRUE(WaitForRecordState(1, 4, PortState::Msc));
    const auto states = States(1, 4);
    EXPECT_EQ(states, (std::vector<PortState>{PortState::Detected, PortState::Checking, PortState::WaitDrive, PortState::ToMsc}));
    EXPECT_TRUE(Logged(L"[1:4] SetMSDC failed"));
}

TEST_F(UsbThreadTest, CamerasFollowedThroughRemovalAndReturn)
{
    Json back_msc = usbtest::Camera("backmsc", 1, 2, "10002", "U00002");
    back_msc["faults"] = {{"no_return", true}};
    Json held = usbtest::Camera("held", 1, 3, "00000", "U00003");
    ASSERT_EQ(Start(World({back_msc, held})), 1);
    ASSERT_TRUE(WaitForRecordState(1, 2, PortState::ToMscGone));
    ASSERT_TRUE(WaitForRecordState(1, 3, PortState::IdUnset));
    EXPECT_TRUE(Logged(L"[1:2] カメラ切断(MSCモードに遷移中)"));

    // Pulled out during the switch and docked again in mass-storage mode: 14.
    Tool("clear backmsc");
    Tool("plug backmsc 1 2 mode=msc");
    ASSERT_TRUE(WaitForRecordState(1, 2, PortState::Msc));
    EXPECT_EQ(States(1, 2).back(), PortState::ToMsc);  // the switch to 14 sends no event

    // Taken out while held: the record goes and the window hears 0.
    Tool("unplug held");
    ASSERT_TRUE(WaitForState(1, 3, PortState::Empty));
    EXPECT_FALSE(Record(1, 3).has_value());
    EXPECT_TRUE(Logged(L"[1:3] カメラ切断"));
}

TEST_F(UsbThreadTest, AStationPluggedInLaterIsLoggedOnceWithTheAdviceToRestart)
{
    Json world = World({usbtest::Camera("later", 2, 1, "20001", "U20001")}, 2);
    world["hubs"][1]["plugged"] = false;
    ASSERT_EQ(Start(world), 1);
    const wxString added = L"ドッキングステーションが追加されました。アプリケーションを再起動してください";
    const wxString outside = L"ドッキングステーションに接続されていません";
    const auto count = [&](const wxString& line) {
        const auto lines = Log();
        return std::count(lines.begin(), lines.end(), line);
    };
    Tool("plug-hub dock2");
    Tool("plug later dock2 1");
    ASSERT_TRUE(simtest::WaitFor([&] { return count(added) == 1; }));
    // Its camera is not on the dock list: it is reported in every cycle.
    // Taken away and plugged in again, the station is not logged again.
    Tool("unplug-hub dock2");
    Tool("plug-hub dock2");
    Tool("plug later dock2 1");
    const auto seen = count(outside);
    ASSERT_TRUE(simtest::WaitFor([&] { return count(outside) >= seen + 2; }));
    EXPECT_EQ(count(added), 1);
}

TEST_F(UsbThreadTest, DiscoveryNumbersStationsAndPlacesCameras)
{
    Json world = World({usbtest::Camera("far", 2, 7, "20007", "U20007"),
                        usbtest::Camera("stray", 1, 1, "30001", "U30001")}, 2);
    world["hubs"].push_back({{"name", "half"}, {"kind", "single"}, {"bus", 1}, {"path", {3}}});
    world["hubs"].push_back({{"name", "desk"}, {"kind", "hub"}, {"bus", 1}, {"path", {4}},
                             {"vid", "0x05E3"}, {"pid", "0x0608"}});
    world["cameras"][1]["at"] = {{"hub", "desk"}, {"port", 2}};
    Json msc = usbtest::Camera("early", 1, 5, "10005", "U10005");
    msc["mode"] = "msc";
    world["cameras"].push_back(msc);
    ASSERT_EQ(Start(world), 2);

    ASSERT_TRUE(WaitForRecordState(2, 7, PortState::Msc));
    ASSERT_TRUE(WaitForRecordState(1, 5, PortState::MscAtStart));
    const auto early = Record(1, 5);
    EXPECT_EQ(early->identity, CameraIds{});
    EXPECT_EQ(States(1, 5), std::vector<PortState>{PortState::MscAtStart});
    EXPECT_TRUE(Logged(L"[1:5] カメラ(MSCモード)を検出しました(起動時)"));

    // The camera on the plain hub is reported in every cycle.
    ASSERT_TRUE(simtest::WaitFor([&] {
        const auto lines = Log();
        return std::count(lines.begin(), lines.end(), wxString(L"ドッキングステーションに接続されていません")) >= 3;
    }));
    EXPECT_TRUE(Logged(L"ドッキングステーションを2台検出しました"));
}

TEST_F(UsbThreadTest, WindowRequestsAreAnsweredOnePerCycleInOrder)
{
    ASSERT_EQ(Start(World({usbtest::Camera("held", 1, 2, "00000", "U00002")})), 1);
    ASSERT_TRUE(WaitForRecordState(1, 2, PortState::IdUnset));

    auto message = [](int port, int request, const char* a, const char* b) {
        MyMessage m;
        m.dock_no = 1;
        m.port_no = static_cast<std::uint8_t>(port);
        m.request = request;
        m.text[0] = a;
        m.text[1] = b;
        return m;
    };
    Post(message(3, MyMessage::SetIds, "10003", "U00003"));          // nobody at 1:3
    Post(message(2, 9, "", ""));                                      // unknown request
    Post(message(2, MyMessage::SetIds, "10002", "NEWUSR"));           // writes the IDs
    Post(message(2, MyMessage::ChangePassword, "wrong1", "abc123"));  // wrong current password
    Post(message(2, MyMessage::ChangePassword, "pilnox", "abc123"));
    ASSERT_TRUE(simtest::WaitFor([&] { return Results().size() == 5; }));

    const auto results = Results();
    const std::pair<int, int> expected[] = {{3, MyMessage::NoRecord}, {2, MyMessage::UnknownRequest},
                                            {2, MyMessage::Done}, {2, MyMessage::Failed}, {2, MyMessage::Done}};
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].port_no, expected[i].first) << i;
        EXPECT_EQ(results[i].result, expected[i].second) << i;
    }
    EXPECT_EQ(results[2].text[1], "NEWUSR");

    const Json camera = usbtest::UsbThreadTest::Camera("held");
    EXPECT_EQ(camera["camera_id"], "10002");
    EXPECT_EQ(camera["user_id"], "NEWUSR");
    EXPECT_EQ(camera["password"], "abc123");
    // The record stays as it was: held, and without IDs.
    EXPECT_EQ(Record(1, 2)->state, PortState::IdUnset);
    EXPECT_FALSE(Record(1, 2)->identity.has_value());
    // The line names the IDs before and after.
    for (const wxString line : {L"[1:2] IDを設定しました (00000/U00002 → 10002/NEWUSR)", L"[1:2] パスワードを変更できませんでした",
                                L"[1:2] パスワードを変更しました"})
        EXPECT_TRUE(Logged(line)) << line;
}


TEST_F(UsbThreadTest, ShortBulkStringLeavesTheMissingSettingsAsTheCameraHasThem)
{
    config_->bulk_settings = "0,4";
    ASSERT_EQ(Start(World({usbtest::Camera("cam1", 1, 1, "10001", "U00001")})), 1);
    ASSERT_TRUE(WaitForRecordState(1, 1, PortState::Msc));
    // The camera started with 3,1,3,1,1,0,0,0,0,0,2 in bulk order.
    const Json camera = usbtest::UsbThreadTest::Camera("cam1");
    EXPECT_EQ(camera["settings"], Json({0, 4, 3, 1, 1, 0, 0, 0, 0, 0, 2})) << camera["settings"].dump();
}

// The pauses a new camera costs at the real timings: the first-contact rest,
// a second after every command that passed the authentication (identity,
// clock, settings read, write and read-back, switch) and the wait for the
// next whole second before the clock is set.
TEST_F(UsbThreadTest, NewCameraAsksForTheMandatedPauses)
{
    timing_ = TimingTable{};
    RecordingClock& clock = recording_clock_;
    clock_ = &clock;
    ASSERT_EQ(Start(World({usbtest::Camera("cam1", 1, 8, "10001", "U00001")})), 1);
    ASSERT_TRUE(WaitForRecordState(1, 8, PortState::Msc, 30000));
    EXPECT_EQ(States(1, 8), (std::vector<PortState>{PortState::Detected, PortState::Checking, PortState::ToMsc}));

    using std::chrono::milliseconds;
    std::vector<milliseconds> pauses = clock.Take();
    ASSERT_EQ(pauses.size(), 8u) << ::testing::PrintToString(pauses);
    EXPECT_GE(pauses[2], milliseconds(1));
    EXPECT_LE(pauses[2], milliseconds(1000));
    pauses[2] = milliseconds(0);
    const std::vector<milliseconds> expected = {milliseconds(5000), milliseconds(1000), milliseconds(0),
                                                milliseconds(1000), milliseconds(1000), milliseconds(1000),
                                                milliseconds(1000), milliseconds(1000)};
    EXPECT_EQ(pauses, expected);
}


TEST_F(UsbThreadTest, StartFailuresRaiseTheSignalWithNoStation)
{
    struct Case {
        const char* fault;  // empty: a bus without a station
        std::wstring line;
    };
    const Case cases[] = {{"init_fail", L"USBライブラリの初期化に失敗しました"},
                          {"list_fail", L"USBライブラリでエラーが発生しました"},
                          {"", L"ドッキングステーションを検出できませんでした"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Json world = World({}, 0);
        Sim().Load(world);
        if (*c.fault)
            Tool(std::string("bus-fault ") + c.fault + " count=1");
        StartupSignal startup;
        MyUsbThread thread(Ports(), ParseBulkSettings(config_->bulk_settings), &startup, &requests_);
        ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
        startup.Wait();
        EXPECT_EQ(thread.StationCount(), 0);
        thread.Wait();  // the thread ends by itself
        EXPECT_TRUE(Logged(c.line));
    }
}

}  // namespace
}  // namespace usbtest

namespace usbtest {
namespace {

// While the USB thread is busy with another camera (an unanswered identity
// read costs it seconds), the held camera at 1:3 is taken out and another
// camera docked there: the port is released and the newcomer examined.
TEST_F(UsbThreadTest, AnotherCameraInTheSamePortIsExaminedAsNew)
{
    Json held = usbtest::Camera("held", 1, 3, "00000", "U00003");
    Json slow = usbtest::Camera("slow", 1, 5, "10005", "U00005");
    slow.erase("at");
    slow["faults"] = {{"no_answer", {{"command", 7}, {"count", 2}}}};
    Json fresh = usbtest::Camera("fresh", 1, 3, "10003", "U00003");
    fresh.erase("at");
    ASSERT_EQ(Start(World({held, slow, fresh})), 1);
    ASSERT_TRUE(WaitForRecordState(1, 3, PortState::IdUnset));

    Tool("plug slow 1 5");
    ASSERT_TRUE(WaitForState(1, 5, PortState::Detected));
    Tool("unplug held");
    Tool("plug fresh 1 3");

    ASSERT_TRUE(WaitForRecordState(1, 3, PortState::Msc, 30000));
    const auto states = States(1, 3);
    const std::vector<PortState> road = {PortState::Detected, PortState::IdUnset, PortState::Empty, PortState::Detected, PortState::Checking, PortState::ToMsc};
    EXPECT_EQ(states, road) << ::testing::PrintToString(states);
    EXPECT_TRUE(Logged(L"[1:3] カメラ切断"));
    EXPECT_EQ(Record(1, 3)->identity, (CameraIds{"10003", "U00003"}));
}

// A camera ordered into mass-storage mode that comes back in simple mode is
// checked anew; one that does not come back at all releases its port after
// the limit.
TEST_F(UsbThreadTest, CameraThatMissesTheSwitchIsCheckedAnewOrReleased)
{
    timing_.msc_return_limit = std::chrono::milliseconds(1500);
    Json back = usbtest::Camera("back", 1, 1, "10001", "U00001");
    back["faults"] = {{"no_return", true}};
    Json never = usbtest::Camera("never", 1, 2, "10002", "U00002");
    never["faults"] = {{"no_return", true}};
    ASSERT_EQ(Start(World({back, never})), 1);
    ASSERT_TRUE(WaitForRecordState(1, 1, PortState::ToMscGone));

    Tool("clear back");
    Tool("plug back 1 1 mode=simple");
    ASSERT_TRUE(simtest::WaitFor([&] {
        const auto s = States(1, 1);
        return std::count(s.begin(), s.end(), PortState::ToMsc) == 2;
    }));
    EXPECT_EQ(States(1, 1), (std::vector<PortState>{PortState::Detected, PortState::Checking, PortState::ToMsc, PortState::Empty, PortState::Detected,
                                               PortState::Checking, PortState::ToMsc}));

    ASSERT_TRUE(WaitForState(1, 2, PortState::Empty));
    EXPECT_FALSE(Record(1, 2).has_value());
    EXPECT_TRUE(Logged(L"[1:2] カメラがMSCモードで接続されませんでした"));
}

}  // namespace
}  // namespace usbtest

namespace usbtest {
namespace {

// While one camera rests after a command, the thread talks to the others:
// three cameras docked at once are all asked who they are before any of them
// is given the time, and each gets its own commands in the order it always
// got them.
TEST_F(UsbThreadTest, OtherCamerasAreServedWhileOneRests)
{
    timing_.command_pause = std::chrono::milliseconds(1000);
    ASSERT_EQ(Start(World({usbtest::Camera("a", 1, 1, "10001", "U00001"), usbtest::Camera("b", 1, 2, "10002", "U00002"),
                           usbtest::Camera("c", 1, 3, "10003", "U00003")})),
              1);
    for (int port : {1, 2, 3})
        ASSERT_TRUE(WaitForRecordState(1, port, PortState::Msc, 40000)) << port;

    struct Sent {
        std::string at, camera, command;
        bool operator<(const Sent& other) const { return at < other.at; }
    };
    std::vector<Sent> all;
    for (const std::string name : {"a", "b", "c"}) {
        std::vector<std::string> own;
        const Json camera = Camera(name);
        for (const auto& c : camera["commands"]) {
            const std::string command = c["command"].get<std::string>();
            if (c["channel"] != "usb" || command == "Authenticate" || command == "open" || command == "reset")
                continue;
            own.push_back(command);
            all.push_back({c["at"].get<std::string>(), name, command});
        }
        EXPECT_EQ(own, (std::vector<std::string>{"GetBasicInfo", "SetClock", "GetMenuConfig", "SetMenuConfig",
                                                 "GetMenuConfig", "SetMSDC"}))
            << name;
    }
    std::stable_sort(all.begin(), all.end());
    const auto first_clock = std::find_if(all.begin(), all.end(), [](const Sent& s) { return s.command == "SetClock"; });
    EXPECT_EQ(std::count_if(all.begin(), first_clock, [](const Sent& s) { return s.command == "GetBasicInfo"; }), 3);
    for (int port : {1, 2, 3})
        EXPECT_EQ(States(1, port), (std::vector<PortState>{PortState::Detected, PortState::Checking, PortState::ToMsc}))
            << port;
}

}  // namespace
}  // namespace usbtest
