// The settings update against a simulated camera.

#include <memory>

#include <gtest/gtest.h>

#include "camera/AccessPassword.h"
#include "camera/CameraSettings.h"
#include "tests/camera/CameraSim.h"
#include "tests/camera/Support.h"

using namespace camtest;

namespace {

using Commands = std::vector<std::string>;

// The numbers are in bulk order, which differs from the byte order in the camera: the third, 6, is
// the split time and goes to byte 3, while the tenth, 0, is the codec and goes to byte 2.
const wxString kDefaultBulk = "4,2,6,1,1,1,1,0,0,0,1";

// Runs a whole update, without the rests between its commands.
SettingsOutcome UpdateSettings(const ControlLink& link, const BulkValues& wanted,
                               const SettingsUpdateLines& lines = {})
{
    SettingsUpdate update(wanted, lines);
    CommandOutcome sent;
    while (update.Step(link, AccessPassword(), sent)) {
    }
    return update.Outcome();
}

// The camera's settings differ from test to test, so each test calls Start itself, with the values
// in bulk order, instead of relying on SetUp.
class SettingsUpdateTest : public ::testing::Test {
protected:
    // A world whose camera holds the given settings (bulk order).
    void Start(const Json& settings)
    {
        Json world = StandardWorld();
        world["cameras"][0]["settings"] = settings;
        LoadWorld(world);
        // The connection is opened after the world is loaded, so that it belongs to the camera
        // with these settings.
        connection = std::make_unique<CameraConnection>();
        ASSERT_NE(connection->handle(), nullptr);
    }
    std::unique_ptr<CameraConnection> connection;
};

TEST_F(SettingsUpdateTest, DefaultBulkStringWritesItsElevenBytesAndLogsTheReadBack)
{
    Start({3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2});
    const auto before = FromHex(CameraState("cam")["menu_config"]);
    CapturedLog log;

    EXPECT_EQ(UpdateSettings(connection->link(), ParseBulkSettings(kDefaultBulk), {"[1:1] before", "after", ""}),
              SettingsOutcome::Written);

    auto expected = before;
    const std::pair<int, int> written[] = {{0, 4}, {1, 2}, {3, 6}, {4, 1}, {6, 1}, {20, 1},
                                           {36, 1}, {9, 0}, {13, 0}, {2, 0}, {8, 1}};
    for (const auto& [byte, value] : written)
        expected[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(value);
    EXPECT_EQ(FromHex(CameraState("cam")["menu_config"]), expected);
    EXPECT_EQ(ReceivedCommands("cam"), (Commands{"Authenticate", "GetMenuConfig", "Authenticate", "SetMenuConfig",
                                                 "Authenticate", "GetMenuConfig"}));
    const std::vector<wxString> lines = {
        "[1:1] before",      "after",           L"解像度: 1280x720 30P", L"画質: 標準",
        L"コーデック: H.264", L"録画分割時間: 45分", L"ループ録画: オン",     L"赤外線: 自動",
        L"手振れ補正: オン",  L"歪み補正: オン",   L"音量: 3",              L"GPS: オフ",
        L"Wi-Fi: オフ"};
    EXPECT_EQ(log.lines, lines);
}

// Cases in which nothing is written.
TEST_F(SettingsUpdateTest, NothingIsWrittenWhenEqualOutOfRangeOrUnreadable)
{
    struct Row {
        const char* what;
        Json camera_settings;
        wxString bulk;
        Json fault;  // status fault on GetMenuConfig, or null
        SettingsOutcome outcome;
        Commands received;
    };
    const Commands one_read = {"Authenticate", "GetMenuConfig"};
    const Row rows[] = {
        {"equal", {4, 2, 6, 1, 1, 1, 1, 0, 0, 0, 1}, kDefaultBulk, nullptr, SettingsOutcome::Unchanged, one_read},
        {"missing positions keep the camera's values", {4, 2, 6, 1, 1, 1, 1, 1, 1, 1, 3}, "4,2,6,1,1,1,1", nullptr,
         SettingsOutcome::Unchanged, one_read},
        {"unselected and unknown choices keep the camera's values", {4, 2, 6, 1, 1, 1, 1, 0, 0, 0, 1},
         "-1,2,6,1,1,1,1,0,0,2,255", nullptr, SettingsOutcome::Unchanged, one_read},
        {"nothing selected at all", {3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2}, "-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1", nullptr,
         SettingsOutcome::Unchanged, one_read},
        {"camera byte 0x85", {0x85, 2, 6, 1, 1, 1, 1, 0, 0, 0, 1}, kDefaultBulk, nullptr,
         SettingsOutcome::OutOfRange, one_read},
        {"unreadable", {3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2}, kDefaultBulk,
         {{"command", 22}, {"status", 0}, {"count", 2}}, SettingsOutcome::NotRead,
         {"Authenticate", "GetMenuConfig", "Authenticate", "GetMenuConfig"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start(row.camera_settings);
        if (!row.fault.is_null())
            SetFault("cam", "status", row.fault);
        const auto before = CameraState("cam")["menu_config"];
        CapturedLog log;
        EXPECT_EQ(UpdateSettings(connection->link(), ParseBulkSettings(row.bulk), {"before", "after", ""}),
                  row.outcome);
        EXPECT_EQ(ReceivedCommands("cam"), row.received);
        EXPECT_EQ(CameraState("cam")["menu_config"], before);
        EXPECT_TRUE(log.lines.empty());
        connection.reset();
    }
}

// A position the operator left unselected (-1) or whose index lies beyond the
// setting's list is written with the camera's own value, like a position the
// string does not give at all; the other positions are written.
TEST_F(SettingsUpdateTest, UnusableChoicesKeepTheCameraValueInAWrite)
{
    Start({3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2});
    const auto before = FromHex(CameraState("cam")["menu_config"]);

    EXPECT_EQ(UpdateSettings(connection->link(), ParseBulkSettings("-1,2,7,1,1,1,1,0,-1,5,1")),
              SettingsOutcome::Written);

    auto expected = before;  // resolution (byte 0), split time (3), Wi-Fi (13), codec (2) as they were
    const std::pair<int, int> written[] = {{1, 2}, {4, 1}, {6, 1}, {20, 1}, {36, 1}, {9, 0}, {8, 1}};
    for (const auto& [byte, value] : written)
        expected[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(value);
    EXPECT_EQ(FromHex(CameraState("cam")["menu_config"]), expected);
}

TEST_F(SettingsUpdateTest, RefusedWriteIsTriedTwiceAndReported)
{
    Start({3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2});
    SetFault("cam", "status", {{"command", 23}, {"status", 0}, {"count", 2}});
    CapturedLog log;
    EXPECT_EQ(UpdateSettings(connection->link(), ParseBulkSettings(kDefaultBulk), {"before", "after", ""}),
              SettingsOutcome::NotWritten);
    EXPECT_EQ(ReceivedCommands("cam"), (Commands{"Authenticate", "GetMenuConfig", "Authenticate", "SetMenuConfig",
                                                 "Authenticate", "SetMenuConfig"}));
    EXPECT_EQ(log.lines, std::vector<wxString>{"before"});
}

}  // namespace
