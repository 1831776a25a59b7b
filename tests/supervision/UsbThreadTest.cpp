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

}  // namespace
}  // namespace usbtest
