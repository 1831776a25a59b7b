// The simple-mode commands against a simulated camera: what each one puts on
// the wire and what it makes of each answer.

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "camera/AccessPassword.h"
#include "camera/ControlChannel.h"
#include "camera/SimpleCommands.h"
#include "camera/UsbContext.h"
#include "tests/camera/CameraSim.h"
#include "tests/camera/Support.h"
#include "tests/support/RecordingClock.h"

using namespace camtest;
using Commands = std::vector<std::string>;
using Pauses = std::vector<std::chrono::milliseconds>;
using std::chrono::milliseconds;

namespace {

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadWorld(StandardWorld());
        connection = std::make_unique<CameraConnection>();
        ASSERT_NE(connection->handle(), nullptr);
    }
    libusb_device_handle* handle() const { return connection->handle(); }
    // Commands received since the last call.
    Commands NewCommands()
    {
        Commands all = ReceivedCommands("cam");
        Commands fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }
    std::unique_ptr<CameraConnection> connection;
    std::size_t seen = 0;
    RecordingClock clock;  // the pauses the commands ask for
};

std::vector<std::uint8_t> Bytes(const auto& array)
{
    return {array.begin(), array.end()};
}

// Every command, run in this order on one camera: the camera must have
// received the authentication and the command, answered 0x01, and what the
// command carried must have arrived.
TEST_F(CommandTest, EachCommandAuthenticatesSendsItsPayloadAndPauses)
{
    const std::string& password = AccessPassword();
    const Json camera = CameraState("cam");
    const auto original_basic = FromHex(camera["basic_info"]);
    const auto original_menu = FromHex(camera["menu_config"]);
    FakeClock camera_clock(LocalTime(2026, 6, 15, 12, 0, 0, 250));

    struct Row {
        const char* command;
        std::function<int(int&)> run;
        std::function<void()> check;
        bool pauses = true;
    };
    BasicInfo info;
    MenuConfig menu;
    const std::vector<Row> rows = {
        {"GetBasicInfo", [&](int& r) { return GetBasicInfo(handle(), password, info, r); },
         [&] {
             EXPECT_EQ(Bytes(info.bytes), original_basic);
             EXPECT_EQ(info.CameraId(), "10001");
             EXPECT_EQ(info.UserId(), "U00001");
         }},
        {"SetBasicInfo",
         [&](int& r) {
             info.SetIds("20002", "U00002");
             return SetBasicInfo(handle(), password, info, r);
         },
         [&] {
             const Json now = CameraState("cam");
             EXPECT_EQ(FromHex(now["basic_info"]), Bytes(info.bytes));
             EXPECT_EQ(now["camera_id"], "20002");
             EXPECT_EQ(now["user_id"], "U00002");
         }},
        {"GetMenuConfig", [&](int& r) { return GetMenuConfig(handle(), password, menu, r); },
         [&] { EXPECT_EQ(Bytes(menu.bytes), original_menu); }},
        {"SetMenuConfig",
         [&](int& r) {
             menu.bytes[0] = 5;     // resolution
             menu.bytes[50] = 0x7E;  // camera data
             return SetMenuConfig(handle(), password, menu, r);
         },
         [&] { EXPECT_EQ(FromHex(CameraState("cam")["menu_config"]), Bytes(menu.bytes)); }},
        {"SetClock", [&](int& r) { return SetClock(handle(), password, r, camera_clock); },
         [&] {
             EXPECT_EQ(camera_clock.waits, Pauses{milliseconds(750)});
             EXPECT_EQ(CameraState("cam")["clock_set"], "20260615120001");
         }},
        {"Set_Led_Simple", [&](int& r) { return Set_Led_Simple(handle(), password, kLedCameraHeld, r); },
         [&] { EXPECT_EQ(CameraState("cam")["led"].back()["code"], "0x35"); }},
        {"ChangePassword", [&](int& r) { return ChangePassword(handle(), "abc123", password, r); },
         [&] { EXPECT_EQ(CameraState("cam")["password"], "abc123"); }},
        // Authenticates with the password just set.
        {"SetMSDC", [&](int& r) { return SetMSDC(handle(), "abc123", r); },
         [&] { EXPECT_TRUE(WaitForMode("cam", "msc")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        int result = -1;
        EXPECT_EQ(row.run(result), 1);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(NewCommands(), (Commands{"Authenticate", row.command}));
        EXPECT_EQ(clock.Take(), Pauses{milliseconds(1000)});
        row.check();
    }
}

// What a command makes of the camera's status byte once the authentication
// passed: 0x00 fails, anything else succeeds, and only 0x01 fills the record.
TEST_F(CommandTest, StatusByteDecidesResultAndWhetherTheRecordIsFilled)
{
    struct Row {
        int command;
        int status;
        int expected;
    };
    const Row rows[] = {
        {7, 0x00, 0},   // GetBasicInfo
        {7, 0x02, 1},
        {23, 0x00, 0},  // SetMenuConfig
        {23, 0x02, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "command " << row.command << " status " << row.status);
        SetFault("cam", "status", {{"command", row.command}, {"status", row.status}, {"count", 1}});
        BasicInfo info;
        MenuConfig menu;
        int result = -1, returned = -1;
        if (row.command == 7)
            returned = GetBasicInfo(handle(), AccessPassword(), info, result);
        else
            returned = SetMenuConfig(handle(), AccessPassword(), menu, result);
        EXPECT_EQ(clock.Take(), Pauses{milliseconds(1000)});  // whatever the outcome
        EXPECT_EQ(returned, row.expected);
        EXPECT_EQ(result, row.expected);
        EXPECT_EQ(info.bytes, BasicInfo{}.bytes);
        EXPECT_EQ(menu.bytes, MenuConfig{}.bytes);
        EXPECT_EQ(NewCommands().size(), 2u);
    }
}

// A rejected authentication ends the command after one exchange, at once.
TEST_F(CommandTest, RejectedAuthenticationFailsAfterOneExchangeWithoutPause)
{
    struct Row {
        const char* what;
        std::string password;
        bool fault;
    };
    const Row rows[] = {{"wrong password", "wrong1", false}, {"camera refuses", AccessPassword(), true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.fault)
            SetFault("cam", "reject_auth", {{"count", 1}});
        BasicInfo info;
        int result = -1;
        EXPECT_EQ(GetBasicInfo(handle(), row.password, info, result), 0);
        EXPECT_EQ(clock.Take(), Pauses{});
        EXPECT_EQ(result, 0);
        EXPECT_EQ(NewCommands(), Commands{"Authenticate"});
        EXPECT_EQ(info.bytes, BasicInfo{}.bytes);
    }
}

// Without a device handle every command fails at once; so does a payload
// that does not fit the block, without sending anything.
TEST_F(CommandTest, MissingHandleAndOversizedPayloadFailAtOnceWithoutTraffic)
{
    BasicInfo info;
    MenuConfig menu;
    const std::string& pw = AccessPassword();
    const std::string too_long(kMaxPayload + 1, 'a');
    const std::vector<std::pair<const char*, std::function<int(int&)>>> rows = {
        {"GetBasicInfo", [&](int& r) { return GetBasicInfo(nullptr, pw, info, r); }},
        {"SetBasicInfo", [&](int& r) { return SetBasicInfo(nullptr, pw, info, r); }},
        {"GetMenuConfig", [&](int& r) { return GetMenuConfig(nullptr, pw, menu, r); }},
        {"SetMenuConfig", [&](int& r) { return SetMenuConfig(nullptr, pw, menu, r); }},
        {"SetClock", [&](int& r) { return SetClock(nullptr, pw, r); }},
        {"SetMSDC", [&](int& r) { return SetMSDC(nullptr, pw, r); }},
        {"ChangePassword", [&](int& r) { return ChangePassword(nullptr, "abc123", pw, r); }},
        {"Set_Led_Simple", [&](int& r) { return Set_Led_Simple(nullptr, pw, kLedBackInSimpleMode, r); }},
        {"253-byte payload", [&](int& r) { return ChangePassword(handle(), too_long, pw, r); }},
        {"253-byte password", [&](int& r) { return GetBasicInfo(handle(), too_long, info, r); }},
    };
    for (const auto& [what, run] : rows) {
        SCOPED_TRACE(what);
        int result = 7;
        EXPECT_EQ(run(result), 0);
        EXPECT_EQ(clock.Take(), Pauses{});
        EXPECT_EQ(result, 0);
    }
    EXPECT_TRUE(NewCommands().empty());

    // The longest payload that fits is sent (the camera refuses it as a password).
    int result = -1;
    EXPECT_EQ(ChangePassword(handle(), std::string(kMaxPayload, 'a'), pw, result), 0);
    EXPECT_EQ(NewCommands(), (Commands{"Authenticate", "ChangePassword"}));
}

// An answer that never comes: the IN request gives up after about two
// seconds and the block still holds the request that was sent, not an
// earlier answer.
TEST_F(CommandTest, UnansweredExchangeTimesOutAndKeepsTheRequest)
{
    std::array<std::uint8_t, kControlBlockSize> auth_request{0xA1, 0x12, 0x00, 0x12, 'p', 'i', 'l', 'n', 'o', 'x'};
    auth_request[15] = 0x01;
    std::array<std::uint8_t, kControlBlockSize> get_menu_request{0xA1, 0x26, 0x00, 0x26};
    struct Row {
        int command;
        const std::array<std::uint8_t, kControlBlockSize>& block_after;
        Commands received;
        Pauses pauses;  // the pause once authenticated
    };
    const Row rows[] = {
        {2, auth_request, {"Authenticate"}, {}},
        {22, get_menu_request, {"Authenticate", "GetMenuConfig"}, {milliseconds(1000)}},
    };
    ASSERT_EQ(AccessPassword(), "pilnox");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        SetFault("cam", "no_answer", {{"command", row.command}, {"count", 1}});
        MenuConfig menu;
        int result = -1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GetMenuConfig(handle(), AccessPassword(), menu, result), 0);
        // The time limit of the unanswered request itself.
        EXPECT_GE(SecondsSince(start), 1.95);
        EXPECT_EQ(clock.Take(), row.pauses);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ControlBlock, row.block_after);
        EXPECT_EQ(NewCommands(), row.received);
    }
    // The channel works normally afterwards.
    BasicInfo info;
    int result = -1;
    EXPECT_EQ(GetBasicInfo(handle(), AccessPassword(), info, result), 1);
    EXPECT_EQ(info.CameraId(), "10001");
}

}  // namespace

namespace {

// When events cannot be handled, the exchange fails with "event error %d" on
// the standard error stream, and the abandoned transfer's callback, which
// runs during a later exchange, neither ends that exchange early nor writes
// into its block. Events are made to fail by handling them on a context that
// does not exist: no context is published and the process has no default one.
TEST_F(CommandTest, EventErrorFailsTheExchangeAndTheAbandonedTransferStaysHarmless)
{
    PublishUsbContext(nullptr);
    BasicInfo info;
    int result = -1;
    CapturedLog log;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetBasicInfo(handle(), AccessPassword(), info, result), 0);
    EXPECT_EQ(clock.Take(), Pauses{});  // the authentication did not pass
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors.substr(0, errors.find('\n') + 1), "event error " + std::to_string(LIBUSB_ERROR_INVALID_PARAM) + "\n");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.front(), "event error " + std::to_string(LIBUSB_ERROR_INVALID_PARAM));
    EXPECT_EQ(NewCommands(), Commands{"Authenticate"});

    connection->Publish();
    EXPECT_EQ(GetBasicInfo(handle(), AccessPassword(), info, result), 1);
    EXPECT_EQ(info.CameraId(), "10001");
    EXPECT_EQ(NewCommands(), (Commands{"Authenticate", "GetBasicInfo"}));
}

}  // namespace
