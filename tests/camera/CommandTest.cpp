// The simple-mode commands against a simulated camera: what each exchange
// puts on the wire, what it makes of each answer, and whether the command
// pause is owed after it (the conversations take that pause as the rest
// before their next step).

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "camera/AccessPassword.h"
#include "camera/ControlChannel.h"
#include "camera/SimpleCommands.h"
#include "tests/camera/CameraSim.h"
#include "tests/camera/Support.h"

using namespace camtest;
using Commands = std::vector<std::string>;
using std::chrono::milliseconds;

namespace {

std::span<const std::uint8_t> Text(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadWorld(StandardWorld());
        connection = std::make_unique<CameraConnection>();
        ASSERT_NE(connection->handle(), nullptr);
    }
    ControlLink link() const { return connection->link(); }
    // One exchange with the camera.
    CommandOutcome Exchange(std::string_view password, CameraCommand command,
                            std::span<const std::uint8_t> payload = {}, std::span<std::uint8_t> answer = {})
    {
        return ExchangeCommand(link(), password, command, payload, answer);
    }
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
};

std::vector<std::uint8_t> Bytes(const auto& array)
{
    return {array.begin(), array.end()};
}

// Every command, run in this order on one camera: the camera must have
// received the authentication and the command, answered 0x01, and what the
// command carried must have arrived; the pause is owed after each.
TEST_F(CommandTest, EachCommandAuthenticatesSendsItsPayloadAndOwesThePause)
{
    const std::string& password = AccessPassword();
    const Json camera = CameraState("cam");
    const auto original_basic = FromHex(camera["basic_info"]);
    const auto original_menu = FromHex(camera["menu_config"]);
    const auto clock_time = LocalTime(2026, 6, 15, 12, 0, 0, 250);
    const std::uint8_t held[1] = {kLedCameraHeld};

    struct Row {
        const char* command;
        std::function<CommandOutcome()> run;
        std::function<void()> check;
    };
    BasicInfo info;
    MenuConfig menu;
    std::string digits;
    const std::vector<Row> rows = {
        {"GetBasicInfo", [&] { return Exchange(password, CameraCommand::GetBasicInfo, {}, info.bytes); },
         [&] {
             EXPECT_EQ(Bytes(info.bytes), original_basic);
             EXPECT_EQ(info.CameraId(), "10001");
             EXPECT_EQ(info.UserId(), "U00001");
         }},
        {"SetBasicInfo",
         [&] {
             info.SetIds("20002", "U00002");
             return Exchange(password, CameraCommand::SetBasicInfo, info.bytes);
         },
         [&] {
             const Json now = CameraState("cam");
             EXPECT_EQ(FromHex(now["basic_info"]), Bytes(info.bytes));
             EXPECT_EQ(now["camera_id"], "20002");
             EXPECT_EQ(now["user_id"], "U00002");
         }},
        {"GetMenuConfig", [&] { return Exchange(password, CameraCommand::GetMenuConfig, {}, menu.bytes); },
         [&] { EXPECT_EQ(Bytes(menu.bytes), original_menu); }},
        {"SetMenuConfig",
         [&] {
             menu.bytes[0] = 5;      // resolution
             menu.bytes[50] = 0x7E;  // camera data
             return Exchange(password, CameraCommand::SetMenuConfig, menu.bytes);
         },
         [&] { EXPECT_EQ(FromHex(CameraState("cam")["menu_config"]), Bytes(menu.bytes)); }},
        {"SetClock",
         [&] {
             // Sent on the next whole second.
             EXPECT_EQ(WaitToNextSecond(clock_time), milliseconds(750));
             digits = ClockDigits(clock_time + milliseconds(750));
             return Exchange(password, CameraCommand::SetClock, Text(digits));
         },
         [&] { EXPECT_EQ(CameraState("cam")["clock_set"], "20260615120001"); }},
        {"Set_Led_Simple", [&] { return Exchange(password, CameraCommand::Set_Led_Simple, held); },
         [&] { EXPECT_EQ(CameraState("cam")["led"].back()["code"], "0x35"); }},
        {"ChangePassword", [&] { return Exchange(password, CameraCommand::ChangePassword, Text("abc123")); },
         [&] { EXPECT_EQ(CameraState("cam")["password"], "abc123"); }},
        // Authenticates with the password just set.
        {"SetMSDC", [&] { return Exchange("abc123", CameraCommand::SetMSDC); },
         [&] { EXPECT_TRUE(WaitForMode("cam", "msc")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const CommandOutcome outcome = row.run();
        EXPECT_EQ(outcome.result, 1);
        EXPECT_TRUE(outcome.authenticated);
        EXPECT_EQ(NewCommands(), (Commands{"Authenticate", row.command}));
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
        const CommandOutcome outcome = row.command == 7
                                           ? Exchange(AccessPassword(), CameraCommand::GetBasicInfo, {}, info.bytes)
                                           : Exchange(AccessPassword(), CameraCommand::SetMenuConfig, menu.bytes);
        EXPECT_TRUE(outcome.authenticated);  // the pause is owed whatever the outcome
        EXPECT_EQ(outcome.result, row.expected);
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
        const CommandOutcome outcome = Exchange(row.password, CameraCommand::GetBasicInfo, {}, info.bytes);
        EXPECT_FALSE(outcome.authenticated);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(NewCommands(), Commands{"Authenticate"});
        EXPECT_EQ(info.bytes, BasicInfo{}.bytes);
    }
}

// Without a device handle every command fails at once; so does a payload
// that does not fit the block, without sending anything.
TEST_F(CommandTest, MissingHandleAndOversizedPayloadFailAtOnceWithoutTraffic)
{
    BasicInfo info;
    const std::string& pw = AccessPassword();
    const std::string too_long(kMaxPayload + 1, 'a');
    ControlLink no_camera = link();
    no_camera.handle = nullptr;
    const std::vector<std::pair<const char*, std::function<CommandOutcome()>>> rows = {
        {"no handle", [&] { return ExchangeCommand(no_camera, pw, CameraCommand::GetBasicInfo, {}, info.bytes); }},
        {"no handle, writing", [&] { return ExchangeCommand(no_camera, pw, CameraCommand::SetBasicInfo, info.bytes, {}); }},
        {"253-byte payload", [&] { return Exchange(pw, CameraCommand::ChangePassword, Text(too_long)); }},
        {"253-byte password", [&] { return Exchange(too_long, CameraCommand::GetBasicInfo, {}, info.bytes); }},
    };
    for (const auto& [what, run] : rows) {
        SCOPED_TRACE(what);
        const CommandOutcome outcome = run();
        EXPECT_FALSE(outcome.authenticated);
        EXPECT_EQ(outcome.result, 0);
    }
    EXPECT_TRUE(NewCommands().empty());

    // The longest payload that fits is sent (the camera refuses it as a password).
    const std::string longest(kMaxPayload, 'a');
    EXPECT_EQ(Exchange(pw, CameraCommand::ChangePassword, Text(longest)).result, 0);
    EXPECT_EQ(NewCommands(), (Commands{"Authenticate", "ChangePassword"}));
}

// An answer that never comes: the IN request gives up after its time limit
// and the block still holds the request that was sent, not an earlier
// answer.
TEST_F(CommandTest, UnansweredExchangeTimesOutAndKeepsTheRequest)
{
    std::array<std::uint8_t, kControlBlockSize> auth_request{0xA1, 0x12, 0x00, 0x12, 'p', 'i', 'l', 'n', 'o', 'x'};
    auth_request[15] = 0x01;
    std::array<std::uint8_t, kControlBlockSize> get_menu_request{0xA1, 0x26, 0x00, 0x26};
    struct Row {
        int command;
        const std::array<std::uint8_t, kControlBlockSize>& block_after;
        Commands received;
        bool authenticated;  // the pause is owed once authenticated
    };
    const Row rows[] = {
        {2, auth_request, {"Authenticate"}, false},
        {22, get_menu_request, {"Authenticate", "GetMenuConfig"}, true},
    };
    ASSERT_EQ(AccessPassword(), "pilnox");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        SetFault("cam", "no_answer", {{"command", row.command}, {"count", 1}});
        MenuConfig menu;
        const auto start = std::chrono::steady_clock::now();
        const CommandOutcome outcome = Exchange(AccessPassword(), CameraCommand::GetMenuConfig, {}, menu.bytes);
        // The time limit of the unanswered request itself.
        EXPECT_GE(SecondsSince(start), 1.95);
        EXPECT_EQ(outcome.authenticated, row.authenticated);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(ControlBlock, row.block_after);
        EXPECT_EQ(NewCommands(), row.received);
    }
    // The channel works normally afterwards.
    BasicInfo info;
    EXPECT_EQ(Exchange(AccessPassword(), CameraCommand::GetBasicInfo, {}, info.bytes).result, 1);
    EXPECT_EQ(info.CameraId(), "10001");
}

}  // namespace

namespace {

// When events cannot be handled, the exchange fails with "event error %d" on
// the standard error stream, and the abandoned transfer's callback, which
// runs during a later exchange, neither ends that exchange early nor writes
// into its block. Events are made to fail by handling them on no context:
// the process has no default one.
TEST_F(CommandTest, EventErrorFailsTheExchangeAndTheAbandonedTransferStaysHarmless)
{
    ControlLink no_context = link();
    no_context.usb = nullptr;
    BasicInfo info;
    CapturedLog log;
    ::testing::internal::CaptureStderr();
    const CommandOutcome outcome = ExchangeCommand(no_context, AccessPassword(), CameraCommand::GetBasicInfo, {},
                                                   info.bytes);
    EXPECT_FALSE(outcome.authenticated);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(errors.substr(0, errors.find('\n') + 1), "event error " + std::to_string(LIBUSB_ERROR_INVALID_PARAM) + "\n");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.front(), "event error " + std::to_string(LIBUSB_ERROR_INVALID_PARAM));
    EXPECT_EQ(NewCommands(), Commands{"Authenticate"});

    EXPECT_EQ(Exchange(AccessPassword(), CameraCommand::GetBasicInfo, {}, info.bytes).result, 1);
    EXPECT_EQ(info.CameraId(), "10001");
    EXPECT_EQ(NewCommands(), (Commands{"Authenticate", "GetBasicInfo"}));
}

}  // namespace
