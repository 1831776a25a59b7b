// The USB thread against simulated docking stations and cameras.

#include <filesystem>

#include "UsbWorld.h"
#include "supervision/PortState.h"

namespace usbtest {
namespace {

namespace fs = std::filesystem;

TEST_F(UsbThreadTest, NewCameraIsCheckedSetUpAndSwitchedToMassStorage)
{
    ASSERT_EQ(Start(World({usbtest::Camera("cam1", 1, 3, "10001", "U00001")})), 1);

    ASSERT_TRUE(WaitForRecordState(1, 3, ST_MSC));
    const auto events = PortEvents(1, 3);
    ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0].state, ST_DETECTED);
    EXPECT_EQ(events[1].state, ST_CHECKING);
    EXPECT_EQ(events[1].text, "10001\nU00001\n0102");
    EXPECT_EQ(events[2].state, ST_TO_MSC);

    const auto record = Record(1, 3);
    EXPECT_EQ(record->camera_id, "10001");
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
                                L"[1:3] 一括設定を行います", L"一括設定を行いました", L"解像度: 1280x720 30P",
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
        long state;
        std::string text;
        std::wstring line;
    };
    const Case cases[] = {
        {"oldfw", "00000", "U00001", "0x0100", ST_FW_OLD, "00000\nU00001\n0100", L"[1:1] FWの更新が必要です"},
        {"unset", "00000", "U00002", "0x0102", ST_ID_UNSET, "00000\nU00002\n0102", L"[1:2] カメラIDの設定が必要です"},
        {"dotdot", "..", "U00003", "0x0102", ST_ID_UNSET, "..\nU00003\n0102", L""},
        {"climb", "../x", "U00004", "0x0102", ST_ID_UNSET, "../x\nU00004\n0102", L""},
        {"slash", "a/b", "U00005", "0x0102", ST_ID_UNSET, "a/b\nU00005\n0102", L""},
        {"newline", "10006", "ab\\ncd", "0x0102", ST_ID_UNSET, "10006\nab?cd\n0102", L""},
        {"emptyuser", "10007", "", "0x0102", ST_ID_UNSET, "10007\n\n0102", L""},
    };
    std::vector<Json> cameras;
    int port = 1;
    for (const Case& c : cases)
        cameras.push_back(usbtest::Camera(c.name, 1, port++, c.camera_id, c.user_id, c.firmware));
    ASSERT_EQ(Start(World(cameras)), 1);

    port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitForRecordState(1, port, static_cast<int>(c.state)));
        ASSERT_TRUE(simtest::WaitFor([&] { return !SimpleLeds(c.name).empty(); }));
        const auto events = PortEvents(1, port);
        ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
        EXPECT_EQ(events[0].state, ST_DETECTED);
        EXPECT_EQ(events[1].state, c.state);
        EXPECT_EQ(events[1].text.utf8_string(), c.text);
        EXPECT_EQ(SimpleLeds(c.name), std::vector<int>{0x35});
        if (!c.line.empty()) {
            EXPECT_TRUE(Logged(c.line));
        }
        EXPECT_EQ(Camera(c.name)["mode"], "simple");
        ++port;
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

    ASSERT_TRUE(WaitForRecordState(1, 1, ST_ID_UNREADABLE));
    ASSERT_TRUE(simtest::WaitFor([&] { return !SimpleLeds("cam1").empty(); }));
    const auto events = PortEvents(1, 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].state, ST_ID_UNREADABLE);
    EXPECT_TRUE(events[1].text.empty());
    EXPECT_EQ(SimpleLeds("cam1"), std::vector<int>{0x35});
    EXPECT_TRUE(Logged(L"[1:1] IDを読み出せませんでした"));
    EXPECT_FALSE(Record(1, 1)->camera_id.has_value());
}

TEST_F(UsbThreadTest, SecondCameraWithTheSameIdsIsHeldAsDuplicate)
{
    ASSERT_EQ(Start(World({usbtest::Camera("first", 1, 1, "10001", "U00001"),
                           usbtest::Camera("second", 1, 5, "10001", "U00001")})),
              1);
    ASSERT_TRUE(WaitForRecordState(1, 5, ST_ID_DUPLICATE));
    EXPECT_EQ(States(1, 5), (std::vector<long>{ST_DETECTED, ST_ID_DUPLICATE}));
    EXPECT_EQ(PortEvents(1, 5)[1].text, "10001\nU00001\n0102");
    EXPECT_TRUE(Logged(L"[1:5] IDが重複しています"));
    EXPECT_TRUE(WaitForRecordState(1, 1, ST_MSC));
}

}  // namespace
}  // namespace usbtest
