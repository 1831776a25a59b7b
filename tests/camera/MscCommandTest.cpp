// The mass-storage vendor commands against a simulated camera in MSC mode,
// reached by drive letter through the process's device services.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "camera/AccessPassword.h"
#include "camera/MscCommands.h"
#include "camera/Services.h"
#include "tests/camera/CameraSim.h"
#include "tests/camera/Support.h"
#include "tests/support/RecordingClock.h"

using namespace camtest;

namespace {

using Entries = std::vector<std::string>;

// Gives each test a freshly loaded world in which the camera "disk" is in mass-storage mode on
// drive D, and tracks which of its SCSI commands a test has already looked at.
class MscCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadWorld(StandardWorld());
        ASSERT_TRUE(WaitForMode("disk", "msc"));
        ASSERT_EQ(CameraState("disk")["letter"], "D");  // C: is the fixed system drive
    }
    // SCSI commands the camera received since the last call.
    Entries NewEntries()
    {
        Entries all = ReceivedCommands("disk", "scsi");
        // The minimum keeps the start within the list should it be shorter than the count
        // remembered. With 3 seen and 4 received, only the fourth is returned.
        Entries fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }
    std::size_t seen = 0;
};

TEST_F(MscCommandTest, DriveSearchOpensOnlyTheRemovableDriveWithThatExactLetter)
{
    // The number is both the return value and the count of filled slots: 'D' fills slot 0 alone,
    // while 'd' fails because the case has to match.
    const std::pair<char, int> rows[] = {{'D', 1}, {'d', 0}, {'C', 0}, {'Q', 0}};
    for (const auto& [letter, expected] : rows) {
        SCOPED_TRACE(letter);
        void* slots[kDriveSlots] = {};
        EXPECT_EQ(enum_and_connect_u_disk(slots, letter), expected);
        for (std::size_t i = 0; i < kDriveSlots; ++i) {
            EXPECT_EQ(slots[i] != nullptr, static_cast<int>(i) < expected);
            // The caller owns the opened handles and must cast them back to their type before
            // deleting; for an empty slot the delete does nothing.
            delete static_cast<platform::VolumeHandle*>(slots[i]);
        }
    }
}

// A script on one camera: each step's result, the commands the camera saw
// and the pause it asked for before returning (on the clock it was given;
// the exported functions run on the system's).
TEST_F(MscCommandTest, CommandsReportTheCamerasStatusByteAndAlwaysWaitBeforeReturning)
{
    const std::string password = AccessPassword();
    RecordingClock clock;
    const MscCommander commands(Services{clock, TimingTable{}, platform::Devices()});
    struct Step {
        const char* what;
        std::function<void()> prepare;
        std::function<int(int*)> run;
        int result;  // returned and left in the caller's variable, which starts at 7
        Entries received;
        bool waits = true;
    };
    const auto none = [] {};
    // The password and letter are captured by value because the returned function runs long after
    // this call has ended.
    const auto init = [&](std::string pw, char letter) {
        return [&commands, pw, letter](int* r) { return commands.InitDevice(pw.c_str(), r, letter); };
    };
    const auto led = [&](unsigned char value, char letter) {
        return [&commands, value, letter](int* r) { return commands.SetLed(value, r, letter); };
    };
    // A count of 1 limits the fault to one use, so that the later exported LED step succeeds
    // again.
    const auto fault = [](const char* name) {
        return [name] { SetFault("disk", name, {{"count", 1}}); };
    };
    // The order matters: the right password is sent again after the refused ones and before the
    // LED steps, and the reboot comes last because it takes the camera out of mass-storage mode. A
    // letter without a matching removable drive leaves the 7 and sends nothing, yet still waits.
    // The 16-byte password is refused with 0 and without a wait, while 15 bytes still go out.
    const std::vector<Step> steps = {
        {"password accepted", none, init(password, 'D'), 1, {"chk_psw"}},
        {"wrong password", none, init("wrong1", 'D'), 0, {"chk_psw"}},
        {"15-byte password is sent", none, init(std::string(15, 'p'), 'D'), 0, {"chk_psw"}},
        {"16-byte password is refused", none, init(std::string(16, 'p'), 'D'), 0, {}, false},
        {"authenticated again", none, init(password, 'D'), 1, {"chk_psw"}},
        {"LED on", none, led(kMscLedCollecting, 'D'), 1, {"set_led"}},
        {"reply byte 15 not '3'", fault("scsi_reject"), led(kMscLedCollected, 'D'), 0, {"set_led"}},
        {"reply refused", fault("scsi_reply_fail"), led(kMscLedCollected, 'D'), 0, {"set_led", "reply"}},
        {"send refused", fault("scsi_send_fail"), led(kMscLedCollected, 'D'), 0, {"set_led"}},
        {"lower-case letter", none, led(kMscLedCollected, 'd'), 7, {}},
        {"fixed drive", none, init(password, 'C'), 7, {}},
        {"letter not in use", none, init(password, 'Q'), 7, {}},
        {"exported LED", none, [](int* r) { return Set_Led_SCSI_ByDriveLetter(kMscLedCollecting, r, 'D'); }, 1,
         {"set_led"}, false},
        {"reboot", none, [&](int* r) { return commands.Reboot(r, 'D'); }, 1, {"reboot"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.prepare();
        // Drops what earlier steps left behind, as the Take() below does for pauses, so both
        // comparisons cover this step alone.
        NewEntries();
        // 7 differs from the results 0 and 1, so a variable that was not written shows.
        int result = 7;
        clock.Take();
        EXPECT_EQ(step.run(&result), step.result);
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(NewEntries(), step.received);
        using Pauses = std::vector<std::chrono::milliseconds>;
        EXPECT_EQ(clock.Take(), step.waits ? Pauses{std::chrono::milliseconds(1000)} : Pauses{});
    }

    const Json camera = CameraState("disk");
    // The first entry comes from the "LED on" step; 0x31 is the byte of kMscLedCollecting.
    const Json led_on = camera["led"][0];
    EXPECT_EQ(led_on["mode"], "msc");
    EXPECT_EQ(led_on["code"], "0x31");
    // The switch back takes time after the reboot command has returned, so the mode is polled.
    EXPECT_TRUE(WaitForMode("disk", "simple"));
}

}  // namespace
