// The simulated bus and the simple-mode control protocol, spoken through raw
// libusb calls that the stand-in answers.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "SimHarness.h"
#include "platform/Devices.h"

namespace simtest {
namespace {

// Checks the simulated bus by driving it through raw libusb and comparing the answers with what
// the daemon reports about its world. Tests built on SimUsb get a newly loaded world with one
// camera and an open handle; the others load a world where they need one and open devices
// themselves. Daemon requests and tool commands set faults or move devices between exchanges, so
// order matters: a fault must be set before the exchange it spoils, and a counted one is used up
// by it. The daemon outlives each test, so loading a world is what gives a test a known start.
const std::string kPassword = "pilnox";
// Port path of station port 1 on bus 1: root port 1 leads to the station's top hub, its port 1 to
// the sub-hub for ports 1-4, and port 1 of that to the camera.
const std::vector<int> kPort1 = {1, 1, 1};

class SimUsb : public ::testing::Test {
protected:
    // The world is loaded before the device is opened, because a handle belongs to the device that
    // was on the bus when it was opened. A failed assertion here leaves h null.
    void SetUp() override
    {
        Daemon::Get().Load(OneCamera());
        ASSERT_NE(usb.ctx(), nullptr);
        h = usb.Open(1, kPort1);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, hence the null check. The handle is closed
        // here, while the usb member and its context still exist.
        if (h)
            libusb_close(h);
    }

    // Authenticates anew for each call, because one authentication admits one command. If it is
    // refused, the returned exchange is the authentication's, so its answer bytes do not belong to
    // the command.
    Exchange Run(int command, const std::vector<std::uint8_t>& payload = {})
    {
        return Authenticated(usb.ctx(), h, kPassword, command, payload);
    }

    // Lists the bus afresh on each call, so it can be polled while a device leaves or returns. The
    // bus number is not compared.
    bool Present(std::uint16_t vid, std::uint16_t pid, const std::vector<int>& path)
    {
        auto list = usb.List();
        return std::any_of(list.begin(), list.end(), [&](const UsbDevice& d) {
            return d.vid == vid && d.pid == pid && d.path == path;
        });
    }

    Json Log(const std::string& camera = "cam1") { return Daemon::Get().Camera(camera)["commands"]; }

    Usb usb;
    // A test may close this and put another handle here, as long as it is null or open when
    // TearDown runs.
    libusb_device_handle* h = nullptr;
};

TEST(SimStandIn, ProgramRunsAgainstTheStandIn)
{
    EXPECT_STREQ(libusb_get_version()->describe, "tesrin device simulator");
}

TEST(SimTopology, StationsHubsAndCamerasSitWhereTheScenarioPutsThem)
{
    // Cameras are placed by dock and port, by hub and port, or by bare bus path. Station b is
    // listed before the plain hub it hangs from, so the order of entries must not matter. Dock
    // ports 1-4 map to sub-hub 1 and ports 5-8 to sub-hub 2, counted from 1 again: port 7 of b,
    // which sits at 4.2, becomes 4.2.2.3.
    Json world = {
        {"hubs", Json::array({{{"name", "a"}, {"kind", "station"}, {"bus", 1}, {"path", {1}}},
                              {{"name", "b"}, {"kind", "station"}, {"bus", 1}, {"path", {4, 2}}},
                              {{"name", "plain"}, {"kind", "hub"}, {"bus", 1}, {"path", {4}}},
                              {{"name", "half"}, {"kind", "single"}, {"bus", 2}, {"path", {3}}}})},
        {"devices", Json::array({{{"name", "mouse"}, {"bus", 1}, {"path", {2}}, {"vid", "0x046d"}, {"pid", "0xc077"}}})},
        {"cameras", Json::array({{{"name", "c1"}, {"at", {{"dock", "a"}, {"port", 1}}}},
                                 {{"name", "c4"}, {"at", {{"dock", "a"}, {"port", 4}}}},
                                 {{"name", "c5"}, {"at", {{"dock", "a"}, {"port", 5}}}},
                                 {{"name", "c7"}, {"at", {{"dock", "b"}, {"port", 7}}}, {"mode", "msc"}},
                                 {{"name", "top"}, {"at", {{"bus", 1}, {"path", {1, 3}}}}},
                                 {{"name", "onplain"}, {"at", {{"hub", "plain"}, {"port", 3}}}}})}};
    Daemon::Get().Load(world);
    Usb usb;
    const auto list = usb.List();
    struct Want {
        int bus;
        std::vector<int> path;
        std::uint16_t vid, pid, parent_vid, parent_pid;
    };
    const Want table[] = {
        {1, {}, 0x1d6b, 0x0002, 0, 0},                  // root hub
        {1, {1}, 0x0bda, 0x5411, 0x1d6b, 0x0002},       // top hub of station a
        {1, {1, 1}, 0x0bda, 0x5411, 0x0bda, 0x5411},    // its sub-hub for ports 1-4
        {1, {1, 2}, 0x0bda, 0x5411, 0x0bda, 0x5411},    // its sub-hub for ports 5-8
        {1, {1, 1, 1}, 0x4255, 0x0001, 0x0bda, 0x5411}, // port 1
        {1, {1, 1, 4}, 0x4255, 0x0001, 0x0bda, 0x5411}, // port 4
        {1, {1, 2, 1}, 0x4255, 0x0001, 0x0bda, 0x5411}, // port 5
        {1, {1, 3}, 0x4255, 0x0001, 0x0bda, 0x5411},    // a camera on the top hub itself
        {1, {4}, 0x05e3, 0x0608, 0x1d6b, 0x0002},       // a hub that is no station
        {1, {4, 3}, 0x4255, 0x0001, 0x05e3, 0x0608},
        {1, {4, 2}, 0x0bda, 0x5411, 0x05e3, 0x0608},    // station b behind the plain hub
        {1, {4, 2, 1}, 0x0bda, 0x5411, 0x0bda, 0x5411},
        {1, {4, 2, 2}, 0x0bda, 0x5411, 0x0bda, 0x5411},
        {1, {4, 2, 2, 3}, 0x2588, 0xf600, 0x0bda, 0x5411}, // port 7 of b, in MSC mode
        {1, {2}, 0x046d, 0xc077, 0x1d6b, 0x0002},
        {2, {3}, 0x0bda, 0x5411, 0x1d6b, 0x0002},       // a top hub with one sub-hub only
        {2, {3, 1}, 0x0bda, 0x5411, 0x0bda, 0x5411},
    };
    for (const auto& w : table) {
        SCOPED_TRACE(::testing::PrintToString(w.path));
        // Bus and path together identify a device, so the test does not depend on the order in
        // which the library lists them.
        auto it = std::find_if(list.begin(), list.end(), [&](const UsbDevice& d) {
            return d.bus == w.bus && d.path == w.path;
        });
        ASSERT_NE(it, list.end());
        EXPECT_EQ(it->vid, w.vid);
        EXPECT_EQ(it->pid, w.pid);
        EXPECT_EQ(it->parent_vid, w.parent_vid);
        EXPECT_EQ(it->parent_pid, w.parent_pid);
        // A root hub has an empty path, and taking end() - 1 of an empty vector would be invalid.
        // For the others the parent's path is the device's own without its last port: 1.1.4 gives
        // 1.1.
        if (!w.path.empty()) {
            EXPECT_EQ(it->parent_path, std::vector<int>(w.path.begin(), w.path.end() - 1));
        }
    }
    // The lookups above find missing devices, and this count finds surplus ones: 17 rows and one
    // more root hub make 18.
    EXPECT_EQ(list.size(), std::size(table) + 1);  // and bus 2's root hub
    EXPECT_FALSE(std::any_of(list.begin(), list.end(), [](const UsbDevice& d) { return d.bus == 2 && d.path == std::vector<int>{3, 2}; }));
}

TEST(SimTopology, DisconnectedStationTakesItsCamerasWithIt)
{
    Daemon::Get().Load(OneCamera());
    Usb usb;
    // Each call reads the list again, so the counts follow the requests between them.
    auto count = [&] { return usb.List().size(); };
    EXPECT_EQ(count(), 5u);  // root hub, three station hubs, one camera
    // Takes away the top hub, both sub-hubs and the camera, 5 - 4 = 1, which leaves the root hub.
    ASSERT_EQ(Daemon::Get().Request("hub_unplug", {{"hub", "dock1"}}), "ok");
    EXPECT_EQ(count(), 1u);
    EXPECT_NE(Daemon::Get().Request("plug", {{"cam", "cam1"}}), "ok");  // nowhere to go
    ASSERT_EQ(Daemon::Get().Request("hub_plug", {{"hub", "dock1"}}), "ok");
    EXPECT_EQ(count(), 4u);  // the camera stays out until it is docked again
    ASSERT_EQ(Daemon::Get().Request("plug", {{"cam", "cam1"}}), "ok");
    EXPECT_EQ(count(), 5u);
}

// The stand-in carries the mark by which the application takes its disks
// and drive letters from the simulator.
TEST_F(SimUsb, StandInCarriesTheSimulatorsMark)
{
    EXPECT_TRUE(platform::UsbLibraryIsSimulator());
}

TEST_F(SimUsb, BasicInfoAnswerHasTheBlockLayout)
{
    // Command 7 is answered with its number plus 0x10 in byte 1, so 0x17, and the status in byte
    // 2. The record starts at byte 4.
    Exchange x = Run(7);
    EXPECT_EQ(x.out_result, 256);
    EXPECT_EQ(x.in_status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(x.answer[0], 0xA1);
    EXPECT_EQ(x.answer[1], 0x17);
    EXPECT_EQ(x.answer[2], 0x01);
    EXPECT_EQ(x.answer[3], 0x17);
    // The explicit lengths bring the terminating zero into the comparison, so a longer ID with the
    // same beginning would fail. The camera ID's field takes 8 bytes, which puts the user ID at 4
    // + 8 = 12.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&x.answer[4]), 6), std::string("10001\0", 6));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&x.answer[12]), 7), std::string("U00001\0", 7));
    // The rest of the 94 bytes is the camera's own data, the same on every read.
    Exchange again = Run(7);
    EXPECT_TRUE(std::equal(x.answer.begin() + 4, x.answer.begin() + 98, again.answer.begin() + 4));
    EXPECT_TRUE(std::all_of(x.answer.begin() + 98, x.answer.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(SimUsb, MenuConfigCarriesTheSettingsBytes)
{
    Exchange x = Run(22);
    ASSERT_EQ(x.answer[2], 0x01);
    EXPECT_EQ(x.answer[1], 0x26);
    // Maps each setting's number to its offset within the record, which is neither contiguous nor
    // in rising order. Setting 5 lies at offset 20, so at byte 24 of the block; setting 7 lies
    // before it, at offset 9.
    const int bytes[11] = {0, 1, 3, 4, 6, 20, 36, 9, 13, 2, 8};
    const int values[11] = {3, 1, 3, 1, 1, 0, 0, 0, 0, 0, 2};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(x.answer[4 + static_cast<std::size_t>(bytes[i])], values[i]) << "setting " << i;

    // A write with the default bulk values comes back on the next read, the
    // 40 uninterpreted bytes unchanged.
    std::vector<std::uint8_t> record(x.answer.begin() + 4, x.answer.begin() + 55);
    // The record being changed is the 51 bytes just read, so the bytes outside these 11 offsets go
    // back as they came. Building it from zeros would wipe them.
    const int defaults[11] = {4, 2, 6, 1, 1, 1, 1, 0, 0, 0, 1};
    for (int i = 0; i < 11; ++i)
        record[static_cast<std::size_t>(bytes[i])] = static_cast<std::uint8_t>(defaults[i]);
    EXPECT_EQ(Run(23, record).answer[2], 0x01);
    Exchange back = Run(22);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), back.answer.begin() + 4));
    // The daemon reports the values in order of setting number, not of record offset, so this also
    // confirms the offset table for writing.
    EXPECT_EQ(Daemon::Get().Camera("cam1")["settings"], Json({4, 2, 6, 1, 1, 1, 1, 0, 0, 0, 1}));
}

TEST_F(SimUsb, AuthenticationGuardsEveryCommand)
{
    struct Case {
        const char* what;
        std::function<Exchange()> run;
        std::uint8_t status;
    };
    // The rows share one handle and run in this order. The first relies on the new world having no
    // authentication yet. The right-password row leaves one unspent, and the row after it
    // authenticates again through Run before testing that a second command is refused.
    const Case table[] = {
        {"command without authentication", [&] { return Transfer(usb.ctx(), h, CommandBlock(7)); }, 0x00},
        {"wrong password", [&] { return Transfer(usb.ctx(), h, AuthBlock("wrong1")); }, 0x00},
        {"no 0x01 in byte 15",
         [&] {
             // The password itself is right here, so the cleared byte is what gets the request
             // refused.
             Block b = AuthBlock(kPassword);
             b[15] = 0;
             return Transfer(usb.ctx(), h, b);
         },
         0x00},
        {"right password", [&] { return Transfer(usb.ctx(), h, AuthBlock(kPassword)); }, 0x01},
        {"second command after one authentication",
         [&] {
             Run(7);
             return Transfer(usb.ctx(), h, CommandBlock(7));
         },
         0x00},
        {"command after a failed authentication",
         [&] {
             Transfer(usb.ctx(), h, AuthBlock("wrong1"));
             return Transfer(usb.ctx(), h, CommandBlock(22));
         },
         0x00},
        {"unknown command", [&] { return Run(99); }, 0x00},
    };
    // A refusal is not a transfer error: all 256 bytes go out and the IN request completes. The
    // verdict stands in byte 2 alone.
    for (const auto& c : table) {
        Exchange x = c.run();
        EXPECT_EQ(x.out_result, 256) << c.what;
        EXPECT_EQ(x.in_status, LIBUSB_TRANSFER_COMPLETED) << c.what;
        EXPECT_EQ(x.answer[2], c.status) << c.what;
    }
}

TEST_F(SimUsb, StatusFaultsAndRejectedAuthentication)
{
    // The authentication's status is kept apart from the command's, so that a row can say which of
    // the two the fault hits.
    struct Case {
        const char* fault;
        std::vector<std::pair<std::string, std::string>> fields;
        int command;
        std::uint8_t auth_status, status;
        bool payload;
    };
    const Case table[] = {
        {"status", {{"command", "7"}, {"status", "0"}}, 7, 1, 0x00, false},
        {"status", {{"command", "7"}, {"status", "2"}}, 7, 1, 0x02, false},
        {"status", {{"command", "22"}, {"status", "2"}}, 7, 1, 0x01, true},  // another command is unaffected
        {"reject_auth", {}, 7, 0, 0x00, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.fault);
        auto fields = c.fields;
        // The row holds just the fault's own fields; the camera and the fault's name are put in
        // front of them.
        fields.insert(fields.begin(), {{"cam", "cam1"}, {"name", c.fault}});
        ASSERT_EQ(Daemon::Get().Request("fault", fields), "ok");
        // The two requests are sent separately instead of through Run, which would return one
        // exchange and hide the other's status.
        Exchange auth = Transfer(usb.ctx(), h, AuthBlock(kPassword));
        EXPECT_EQ(auth.answer[2], c.auth_status);
        Exchange x = Transfer(usb.ctx(), h, CommandBlock(c.command));
        if (c.auth_status == 1) {
            EXPECT_EQ(x.answer[2], c.status);
            EXPECT_EQ(x.answer[1], c.command + 0x10);
            EXPECT_EQ(x.answer[4] != 0, c.payload);  // "1" of "10001" only when the record came
        }
        // These faults have no count and would otherwise stay in force for the next row.
        ASSERT_EQ(Daemon::Get().Request("clear", {{"cam", "cam1"}}), "ok");
    }
    // A counted fault fires that often and then stops.
    ASSERT_EQ(Daemon::Get().Request("fault", {{"cam", "cam1"}, {"name", "reject_auth"}, {"count", "1"}}), "ok");
    EXPECT_EQ(Transfer(usb.ctx(), h, AuthBlock(kPassword)).answer[2], 0x00);
    EXPECT_EQ(Transfer(usb.ctx(), h, AuthBlock(kPassword)).answer[2], 0x01);
}

TEST_F(SimUsb, UnansweredInTimesOutAfterTheTransferTimeout)
{
    // The fault is bound to command 7, so the authentication before it is still answered and the
    // timeout belongs to the command.
    ASSERT_EQ(Daemon::Get().Request("fault", {{"cam", "cam1"}, {"name", "no_answer"}, {"command", "7"}, {"count", "1"}}), "ok");
    Exchange x = Run(7);
    EXPECT_EQ(x.in_status, LIBUSB_TRANSFER_TIMED_OUT);
    // The lower bound sits just under the 2000 ms timeout to allow for timer rounding. The upper
    // one is wide, so a slow machine does not fail the test.
    EXPECT_GE(x.in_seconds, 1.9);
    EXPECT_LT(x.in_seconds, 10.0);
    EXPECT_EQ(x.answer[2], 0x00);  // the block still holds the request
    // Request and answer carry the same value here, 7 + 0x10, so this byte cannot show whether a
    // reply came. The transfer status has to be looked at first.
    EXPECT_EQ(x.answer[1], 0x17);
    // The count is used up: the next read is answered.
    EXPECT_EQ(Run(7).answer[2], 0x01);
}

TEST_F(SimUsb, WritingCommandsChangeTheCamera)
{
    // SetBasicInfo: IDs change, and so does the identity file on the volume.
    Exchange info = Run(7);
    // The write starts from the 94 bytes just read, so that the camera's own data after the IDs is
    // kept.
    std::vector<std::uint8_t> record(info.answer.begin() + 4, info.answer.begin() + 98);
    // Clears both 8-byte ID fields first, so that no character of an old ID is left behind a
    // shorter new one.
    std::fill(record.begin(), record.begin() + 16, 0);
    std::memcpy(record.data(), "12345", 5);
    std::memcpy(record.data() + 8, "ABC123", 6);
    EXPECT_EQ(Run(8, record).answer[2], 0x01);
    Json cam = Daemon::Get().Camera("cam1");
    EXPECT_EQ(cam["camera_id"], "12345");
    EXPECT_EQ(cam["user_id"], "ABC123");
    std::ifstream id(cam["volume"].get<std::string>() + "/ID.txt", std::ios::binary);
    std::stringstream text;
    text << id.rdbuf();
    EXPECT_EQ(text.str(), "12345\r\nABC123\r\n");

    // SetClock: 14 digits are taken, anything else is refused.
    const std::string digits = "20261215120001";
    EXPECT_EQ(Run(12, std::vector<std::uint8_t>(digits.begin(), digits.end())).answer[2], 0x01);
    EXPECT_EQ(Daemon::Get().Camera("cam1")["clock_set"], digits);
    // Also 14 characters long, so it is the letter that gets it refused and not the length.
    const std::string bad = "2026121512000x";
    EXPECT_EQ(Run(12, std::vector<std::uint8_t>(bad.begin(), bad.end())).answer[2], 0x00);

    // Set_Led_Simple: the LED history records the code.
    EXPECT_EQ(Run(70, {0x35}).answer[2], 0x01);
    EXPECT_EQ(Run(70, {0x33}).answer[2], 0x01);
    Json led = Daemon::Get().Camera("cam1")["led"];
    // The history is empty in a newly loaded world, so it holds exactly the two codes sent above,
    // oldest first.
    ASSERT_EQ(led.size(), 2u);
    EXPECT_EQ(led[0]["code"], "0x35");
    EXPECT_EQ(led[1]["code"], "0x33");
    EXPECT_EQ(led[0]["mode"], "simple");

    // ChangePassword: authenticated with the current password; then only the new one works.
    const std::string next = "abc123";
    // From here on Run no longer works, since it authenticates with kPassword. That is why this
    // step comes last and the checks below send their own authentication.
    EXPECT_EQ(Run(24, std::vector<std::uint8_t>(next.begin(), next.end())).answer[2], 0x01);
    EXPECT_EQ(Transfer(usb.ctx(), h, AuthBlock(kPassword)).answer[2], 0x00);
    EXPECT_EQ(Transfer(usb.ctx(), h, AuthBlock(next)).answer[2], 0x01);
}

TEST_F(SimUsb, ReceivedCommandsAreLogged)
{
    Run(7);
    Transfer(usb.ctx(), h, AuthBlock("nope12"));
    Json log = Log();
    // Entries from other channels are left out, so the comparison covers the exact order of the
    // USB requests. Run accounts for the first two, and the refused authentication is logged with
    // status 0.
    std::vector<std::pair<std::string, int>> seen;
    for (const auto& e : log)
        if (e["channel"] == "usb")
            seen.emplace_back(e["command"], e["status"]);
    const std::vector<std::pair<std::string, int>> want = {
        {"Authenticate", 1}, {"GetBasicInfo", 1}, {"Authenticate", 0}};
    EXPECT_EQ(seen, want);
}

TEST_F(SimUsb, SetMsdcReenumeratesInMassStorageModeAtTheSamePort)
{
    // With a count of 1 the first request is refused and the camera stays in place, so the same
    // handle can send the second.
    ASSERT_EQ(Daemon::Get().Request("fault", {{"cam", "cam1"}, {"name", "msdc_fail"}, {"count", "1"}}), "ok");
    EXPECT_EQ(Run(19).answer[2], 0x00);  // refused once
    Exchange x = Run(19);
    EXPECT_EQ(x.answer[2], 0x01);
    EXPECT_EQ(x.answer[1], 0x23);
    // The camera leaves the bus before it returns in the other mode, so departure and return are
    // awaited separately. Waiting for the departure first ensures that the transfer below meets a
    // handle whose device is gone.
    EXPECT_TRUE(WaitFor([&] { return !Present(0x4255, 0x0001, kPort1); }));
    // The old handle is gone with the device.
    EXPECT_EQ(libusb_control_transfer(h, 0x40, 0x55, 0x0200, 0, AuthBlock(kPassword).data(), 256, 0),
              LIBUSB_ERROR_NO_DEVICE);
    // The vendor and product IDs change but the path does not, so the path is what ties the
    // returned device to the same dock port.
    EXPECT_TRUE(WaitFor([&] { return Present(0x2588, 0xF600, kPort1); }));
    EXPECT_EQ(Daemon::Get().Camera("cam1")["mode"], "msc");
}

TEST_F(SimUsb, NoReturnKeepsTheCameraOffTheBus)
{
    // Without a count the fault stays in force. The camera still acknowledges the mode switch and
    // leaves, so status 1 alone does not mean that it will come back.
    ASSERT_EQ(Daemon::Get().Request("fault", {{"cam", "cam1"}, {"name", "no_return"}}), "ok");
    EXPECT_EQ(Run(19).answer[2], 0x01);
    EXPECT_TRUE(WaitFor([&] { return !Present(0x4255, 0x0001, kPort1); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // four times the return delay
    // Both identities are checked, since the camera could come back in either mode.
    EXPECT_FALSE(Present(0x2588, 0xF600, kPort1));
    EXPECT_FALSE(Present(0x4255, 0x0001, kPort1));
}

TEST_F(SimUsb, UnplugDuringAnUnansweredInEndsTheTransferWithNoDevice)
{
    // No command is named, so the fault also swallows the answer to the authentication sent below.
    ASSERT_EQ(Daemon::Get().Request("fault", {{"cam", "cam1"}, {"name", "no_answer"}}), "ok");
    ASSERT_EQ(Daemon::Get().Request("timing", {{"answer_ms", "1"}}), "ok");
    // The camera is pulled after 300 ms, well inside the 2000 ms timeout, while the main thread is
    // waiting in Transfer. That is how the test can tell NO_DEVICE from an ordinary timeout.
    std::thread pull([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Daemon::Get().Request("unplug", {{"cam", "cam1"}});
    });
    Exchange x = Transfer(usb.ctx(), h, AuthBlock(kPassword));
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // program.
    pull.join();
    EXPECT_EQ(x.in_status, LIBUSB_TRANSFER_NO_DEVICE);
    libusb_device_handle* again = usb.Open(1, kPort1);
    EXPECT_EQ(again, nullptr);
    // Plugged in again it is a new device at the same port.
    ASSERT_EQ(Daemon::Get().Request("plug", {{"cam", "cam1"}}), "ok");
    EXPECT_TRUE(Present(0x4255, 0x0001, kPort1));
}

TEST_F(SimUsb, CommandLineToolChangesTheRunningWorld)
{
    // The tool acts on the same world that this process has open, so its changes show up at once
    // in the list and on the handle.
    EXPECT_EQ(Daemon::Get().Tool("change cam1 firmware=0x0100 camera_id=00000"), 0);
    EXPECT_EQ(Daemon::Get().Tool("change cam1 menu.0=0x85"), 0);  // a setting out of range
    // Names the camera by dock and port instead of by name. The count of 1 is spent by the first
    // Run(7) below.
    EXPECT_EQ(Daemon::Get().Tool("fault dock1:1 status command=7 status=2 count=1"), 0);
    EXPECT_NE(Daemon::Get().Tool("fault cam1 no_such_fault"), 0);
    auto list = usb.List();
    auto cam = std::find_if(list.begin(), list.end(), [](const UsbDevice& d) { return d.path == kPort1; });
    ASSERT_NE(cam, list.end());
    EXPECT_EQ(cam->bcd, 0x0100);
    // New firmware means a new enumeration: the old handle is gone.
    EXPECT_EQ(Transfer(usb.ctx(), h, AuthBlock(kPassword)).out_result, LIBUSB_ERROR_NO_DEVICE);
    // The stale handle still has to be closed. The new one takes its place in h, so TearDown
    // closes that one.
    libusb_close(h);
    h = usb.Open(1, kPort1);
    ASSERT_NE(h, nullptr);
    // This read uses up the counted fault. The next one is answered normally and can show the
    // changed ID.
    EXPECT_EQ(Run(7).answer[2], 0x02);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Run(7).answer[4])), "00000");
    Exchange menu = Run(22);
    EXPECT_EQ(menu.answer[2], 0x01);
    // Setting 0 lies at offset 0 of the record, so at byte 4. The camera hands the value out as it
    // was set, with no range check.
    EXPECT_EQ(menu.answer[4], 0x85);
    const Json status = Json::parse(Daemon::Get().ToolOutput("status"));
    EXPECT_EQ(status["cameras"][0]["firmware"], "0x0100");
}

TEST(SimBusFaults, LibraryStartListAndOpenCanBeRefusedOnce)
{
    Daemon::Get().Load(OneCamera());
    // The context is released only after a successful start, so each call is an independent
    // attempt.
    auto try_init = [] {
        libusb_context* ctx = nullptr;
        const int r = libusb_init(&ctx);
        if (r == 0)
            libusb_exit(ctx);
        return r;
    };
    ASSERT_EQ(Daemon::Get().Request("bus_fault", {{"name", "init_fail"}, {"count", "1"}}), "ok");
    EXPECT_LT(try_init(), 0);
    EXPECT_EQ(try_init(), 0);

    // Created after the counted start fault has been spent; otherwise its constructor could be the
    // one to run into it.
    Usb usb;
    auto try_list = [&] {
        libusb_device** list = nullptr;
        // A negative result is an error code and leaves no list to free. Otherwise it is the
        // device count, which is 5 for this world.
        const ssize_t n = libusb_get_device_list(usb.ctx(), &list);
        if (n >= 0)
            libusb_free_device_list(list, 1);
        return n;
    };
    ASSERT_EQ(Daemon::Get().Request("bus_fault", {{"name", "list_fail"}, {"count", "1"}}), "ok");
    EXPECT_EQ(try_list(), LIBUSB_ERROR_IO);
    EXPECT_EQ(try_list(), 5);

    // Refusing to open is a fault of one camera, so it goes through "fault" with a name, unlike
    // the two bus-wide ones above.
    ASSERT_EQ(Daemon::Get().Request("fault", {{"cam", "cam1"}, {"name", "open_fail"}, {"count", "1"}}), "ok");
    EXPECT_EQ(usb.Open(1, kPort1), nullptr);
    libusb_device_handle* h = usb.Open(1, kPort1);
    EXPECT_NE(h, nullptr);
    if (h)
        libusb_close(h);
}

// The output of a shell command and its exit status.
std::string Output(const std::string& command, int* status)
{
    // Error output is merged into the result, so a failing test can print what the program
    // complained about.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    // Reads to the end before pclose, which waits for the child; a child with much to say could
    // otherwise fail on its closed pipe. The status is in the form wait() gives, so 0 means
    // success, but other values are not the plain exit code.
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    *status = ::pclose(p);
    return out;
}

TEST(SimLauncher, ProgramLinkedToLibusbSeesTheSimulatedDocks)
{
    Daemon::Get().Load(OneCamera());
    int status = 0;
    const std::string out = Output("env -u LD_LIBRARY_PATH -u TESRIN_SIM_SOCKET " + std::string(TESRIN_SIM_TOOL) +
                                       " run --state '" + Daemon::Get().Dir().string() + "' -- " + TESRIN_SIM_PROBE,
                                   &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("library tesrin device simulator"), std::string::npos) << out;
    EXPECT_NE(out.find("1 1 0bda:5411 0101 1d6b:0002"), std::string::npos) << out;
    EXPECT_NE(out.find("1 1.2 0bda:5411 0101 0bda:5411"), std::string::npos) << out;
    // Reads as bus 1, path 1.1.1, the camera's IDs, its firmware version 0102, and the sub-hub's
    // IDs as its parent.
    EXPECT_NE(out.find("1 1.1.1 4255:0001 0102 0bda:5411"), std::string::npos) << out;
}

// Where Unix sockets cannot be reached, a program names the daemon's port on
// 127.0.0.1 (from "sim.port") instead, and sees the same bus.
TEST(SimTransport, ProgramReachesTheDaemonOverLoopbackTcpAsOverItsSocket)
{
    Daemon::Get().Load(OneCamera());
    std::ifstream port_file(Daemon::Get().Dir() / "sim.port");
    int port = 0;
    ASSERT_TRUE(port_file >> port) << "no port file";
    const std::string probe = std::string(" ") + TESRIN_SIM_PROBE;
    // Removing the socket variable leaves TCP as the one way named to the daemon, so a matching
    // list cannot have come over the socket.
    const std::string over_tcp = "env -u TESRIN_SIM_SOCKET TESRIN_SIM_TCP=127.0.0.1:" + std::to_string(port) + probe;
    // The port is right, but the address is from a range reserved for documentation.
    const std::string elsewhere = "env -u TESRIN_SIM_SOCKET TESRIN_SIM_TCP=192.0.2.1:" + std::to_string(port) + probe;
    int status = 0;
    const std::string listed = Output("env -u TESRIN_SIM_TCP" + probe, &status);
    // Makes sure that the list taken over the socket really contains the camera. Otherwise the
    // comparison below could pass with two equal failures.
    ASSERT_NE(listed.find("1 1.1.1 4255:0001 0102 0bda:5411"), std::string::npos) << listed;
    EXPECT_EQ(Output(over_tcp, &status), listed);
    // The daemon takes no peers from other machines; a client does not try.
    EXPECT_EQ(Output(elsewhere, &status), "library tesrin device simulator\n");
}

}  // namespace
}  // namespace simtest
