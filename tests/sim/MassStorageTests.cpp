// Cameras in MSC mode as the product's device services see them: disks,
// drive letters, the volume's files and the vendor SCSI commands.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "SimHarness.h"
#include "platform/Devices.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;
using platform::DriveType;
using Scsi = std::array<std::uint8_t, 512>;

// The scenario's camera keeps this port path in both modes. CameraAt compares the whole path, so a
// device with the same vid and pid at another port does not count.
const std::vector<int> kPort1 = {1, 1, 1};

// Takes the world by value, so the caller's object stays as it was and the result can go straight
// to Load.
Json InMscMode(Json world)
{
    for (auto& c : world["cameras"])
        c["mode"] = "msc";
    return world;
}

// Finds the camera's disk by the vendor, product and revision in its interface path; the first
// match in the listing wins. The result is empty when the listing fails as well as when no disk
// matches.
std::optional<platform::DiskInfo> CameraDisk()
{
    auto disks = platform::Devices().ListDisks();
    if (!disks)
        return std::nullopt;
    for (const auto& d : *disks) {
        std::string upper = d.interface_path;
        // Upper-casing a copy makes the search independent of the path's case. The lambda takes
        // unsigned char because std::toupper is undefined for negative values.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        if (upper.find("USBSTOR#DISK&VEN_AMBARELL&PROD_A9_DSC_EVK_PLATF&REV_1000") != std::string::npos)
            return d;
    }
    return std::nullopt;
}

// The letter whose device is the camera disk's device object, or 0.
char CameraLetter()
{
    auto disk = CameraDisk();
    if (!disk)
        return 0;
    // Bit 0 of the mask is A:, so D: is 1 << 3 = 8.
    const std::uint32_t mask = platform::Devices().LogicalDrives();
    // The device behind a letter is asked for last, once the letter is known to exist and to be
    // removable. That last comparison tells the camera from any other removable drive.
    for (char l = 'A'; l <= 'Z'; ++l)
        if ((mask & (1u << (l - 'A'))) && platform::Devices().GetDriveType(l) == DriveType::Removable &&
            platform::Devices().DeviceBehindDrive(l) == disk->device_object_name)
            return l;
    return 0;
}

// Outcome of one Command. When sent is false, the volume did not open or the first request failed;
// replied is then false too and the block is all zeros, so its status means nothing.
struct Reply {
    bool sent = false;
    bool replied = false;
    Scsi block{};
};

// One vendor command: the send request and the reply request on one handle.
Reply Command(char letter, const std::string& name, const std::vector<std::uint8_t>& params)
{
    Reply r;
    auto volume = platform::Devices().OpenVolume(letter);
    if (!volume)
        return r;
    // The name starts at byte 0 and the parameters at byte 16, with zeros between and after. A
    // name must be short enough for a zero to follow it before byte 16, and the parameters have
    // 496 bytes at most.
    Scsi block{};
    std::memcpy(block.data(), name.data(), name.size());
    std::copy(params.begin(), params.end(), block.begin() + 16);
    platform::ScsiRequest send;
    // Bytes 7 and 8 hold the transfer length, high byte first: 0x02, 0x00 is 512, which must agree
    // with data_length below.
    const std::uint8_t send_cdb[10] = {0x55, 0x02, 0, 0, 0, 0, 0, 0x02, 0, 0};
    std::memcpy(send.cdb, send_cdb, 10);
    send.cdb_length = 10;
    send.data_in = false;
    send.data = block.data();
    send.data_length = 512;
    send.timeout_seconds = 2;
    r.sent = volume->ScsiPassThrough(send);
    if (!r.sent)
        return r;
    // The reply is read into a block of its own, not into the one that was sent: the command name
    // that the tests find there must have come from the camera.
    r.block.fill(0);
    platform::ScsiRequest reply;
    const std::uint8_t reply_cdb[10] = {0x3C, 0, 0, 0, 0, 0, 0, 0x02, 0, 0};
    std::memcpy(reply.cdb, reply_cdb, 10);
    reply.cdb_length = 10;
    reply.data_in = true;
    reply.data = r.block.data();
    reply.data_length = 512;
    reply.timeout_seconds = 2;
    r.replied = volume->ScsiPassThrough(reply);
    return r;
}

// The password as parameter bytes with its closing zero, so six characters give seven bytes.
std::vector<std::uint8_t> Password(const std::string& p)
{
    std::vector<std::uint8_t> v(p.begin(), p.end());
    v.push_back(0);
    return v;
}

// Binary mode keeps CR LF as two bytes, which the identity file tests compare. A file that cannot
// be opened gives an empty string, so a check of content or size also shows that the file could be
// read.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Looks at the USB bus instead of the disks, where the mode shows in the IDs: the tests below
// expect 2588:F600 in MSC mode and 4255:0001 in simple mode. A new Usb for each call gives WaitFor
// a fresh list at each poll.
bool CameraAt(std::uint16_t vid, std::uint16_t pid)
{
    Usb usb;
    auto list = usb.List();
    return std::any_of(list.begin(), list.end(),
                       [&](const UsbDevice& d) { return d.vid == vid && d.pid == pid && d.path == kPort1; });
}

// Loads a new world before each test, so a test may unplug or reboot the camera without upsetting
// the next one.
class SimMsc : public ::testing::Test {
protected:
    void SetUp() override
    {
        Daemon::Get().Load(InMscMode(OneCamera()));
        // Looked up once, without WaitFor: the disk and its letter must be there when Load
        // returns. If they are not, the assertion fails and the test body does not run.
        letter = CameraLetter();
        ASSERT_NE(letter, 0);
    }
    char letter = 0;
};

TEST_F(SimMsc, CameraDiskHasAStableIdentityAndTheFirstFreeLetter)
{
    auto disk = CameraDisk();
    ASSERT_TRUE(disk);
    EXPECT_EQ(letter, 'D');  // C: is the fixed system drive
    EXPECT_FALSE(disk->instance_id.empty());
    EXPECT_FALSE(disk->device_object_name.empty());
    EXPECT_EQ(platform::Devices().GetDriveType('C'), DriveType::Fixed);
    EXPECT_EQ(platform::Devices().GetDriveType('E'), DriveType::NoRootDir);
    auto roots = platform::Devices().LogicalDriveStrings();
    EXPECT_EQ(roots, (std::vector<std::string>{"C:\\", "D:\\"}));

    // Out and in again: same instance ID, a new device object.
    ASSERT_EQ(Daemon::Get().Request("unplug", {{"cam", "cam1"}}), "ok");
    EXPECT_FALSE(CameraDisk());
    // The letter must go together with the disk; D: is bit 3 of the mask.
    EXPECT_EQ(platform::Devices().LogicalDrives() & (1u << ('D' - 'A')), 0u);
    ASSERT_EQ(Daemon::Get().Request("plug", {{"cam", "cam1"}}), "ok");
    auto again = CameraDisk();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->instance_id, disk->instance_id);
    // CameraLetter pairs a disk with its letter by this name, so a name kept from before the
    // re-plugging must not be used for the new disk. The instance ID is what identifies the camera
    // across both.
    EXPECT_NE(again->device_object_name, disk->device_object_name);
}

TEST_F(SimMsc, DriveRootHoldsTheIdentityFileAndTheRecordings)
{
    auto root = platform::Devices().DriveRoot(letter);
    ASSERT_TRUE(root);
    // The camera ID and the user ID that OneCamera gives by default, one to a line.
    EXPECT_EQ(ReadAll(*root / "ID.txt"), "10001\r\nU00001\r\n");
    EXPECT_EQ(fs::file_size(*root / "DCIM/100MEDIA/A0001.MP4"), 120000u);
    EXPECT_EQ(fs::file_size(*root / "DCIM/101MEDIA/B0001.MP4"), 40000u);
    // After the camera leaves, its files are no longer reachable there.
    ASSERT_EQ(Daemon::Get().Request("unplug", {{"cam", "cam1"}}), "ok");
    EXPECT_FALSE(fs::exists(*root / "ID.txt"));
    // The path kept in root is dead by now, and a new query must fail as well instead of returning
    // a stale folder.
    EXPECT_FALSE(platform::Devices().DriveRoot(letter));
}

TEST_F(SimMsc, VendorCommandsAnswerInByte15)
{
    struct Case {
        const char* what;
        std::string name;
        std::vector<std::uint8_t> params;
        char status;
    };
    // The rows are one session with one camera, and their order matters: the LED command is
    // refused in the first row and accepted in the fourth because the right password came between
    // them.
    const Case table[] = {
        {"LED before the password", "set_led", {'1'}, '0'},
        {"wrong password", "chk_psw", Password("wrong1"), '0'},
        {"access password", "chk_psw", Password("pilnox"), '3'},
        {"LED on", "set_led", {'1'}, '3'},
        {"unknown command", "format", {}, '0'},
        {"LED off", "set_led", {'0'}, '3'},
    };
    for (const auto& c : table) {
        Reply r = Command(letter, c.name, c.params);
        EXPECT_TRUE(r.sent) << c.what;
        EXPECT_TRUE(r.replied) << c.what;
        // The status is a character, not a number: '3' for a command carried out, '0' for one
        // refused.
        EXPECT_EQ(r.block[15], c.status) << c.what;
        // The reply repeats the command's name. It is read here as a C string, so the zero after
        // the name has to come back too.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.block.data())), c.name) << c.what;
    }
    Json led = Daemon::Get().Camera("cam1")["led"];
    // Three LED commands were sent, but the one refused before the password must leave no entry.
    // The codes are the parameter characters: '1' is 0x31 and '0' is 0x30.
    ASSERT_EQ(led.size(), 2u);
    EXPECT_EQ(led[0]["code"], "0x31");
    EXPECT_EQ(led[0]["mode"], "msc");
    EXPECT_EQ(led[1]["code"], "0x30");
}

TEST_F(SimMsc, RequestsThatAreNotVendorCommandsAreRefused)
{
    auto volume = platform::Devices().OpenVolume(letter);
    ASSERT_TRUE(volume);
    Scsi block{};
    platform::ScsiRequest wrong;
    // Differs from the send request in Command in byte 1, which is 0x01 here instead of 0x02.
    const std::uint8_t cdb[10] = {0x55, 0x01, 0, 0, 0, 0, 0, 0x02, 0, 0};
    std::memcpy(wrong.cdb, cdb, 10);
    wrong.cdb_length = 10;
    wrong.data = block.data();
    wrong.data_length = 512;
    EXPECT_FALSE(volume->ScsiPassThrough(wrong));
    // Byte 1 gets the value that Command uses, so that the second refusal cannot be owed to it.
    wrong.cdb[1] = 0x02;
    wrong.data_length = 256;  // the block is 512 bytes
    EXPECT_FALSE(volume->ScsiPassThrough(wrong));
    // The fixed drive is no camera.
    Reply r = Command('C', "chk_psw", Password("pilnox"));
    // It does not matter whether opening the volume or the request itself fails: Command reports
    // both as not sent.
    EXPECT_FALSE(r.sent);
}

TEST_F(SimMsc, ScsiFaults)
{
    struct Case {
        const char* fault;
        std::vector<std::pair<std::string, std::string>> fields;
        bool sent, replied;
        char status;
    };
    // A command can fail at three stages: the send request fails, the reply request fails, or both
    // succeed and the refusal stands in byte 15. The status 0 in the first two rows is a filler,
    // since it is compared only after a reply.
    const Case table[] = {
        {"scsi_send_fail", {{"count", "1"}}, false, false, 0},
        {"scsi_reply_fail", {{"count", "1"}}, true, false, 0},
        {"scsi_reject", {{"command", "chk_psw"}, {"count", "1"}}, true, true, '0'},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.fault);
        // The row is const, so its fields are copied before the camera and the fault's name are
        // put in front of them.
        auto fields = c.fields;
        fields.insert(fields.begin(), {{"cam", "cam1"}, {"name", c.fault}});
        ASSERT_EQ(Daemon::Get().Request("fault", fields), "ok");
        Reply r = Command(letter, "chk_psw", Password("pilnox"));
        EXPECT_EQ(r.sent, c.sent);
        EXPECT_EQ(r.replied, c.replied);
        if (r.replied) {
            EXPECT_EQ(r.block[15], c.status);
        }
        // Used up: the next command goes through.
        EXPECT_EQ(Command(letter, "chk_psw", Password("pilnox")).block[15], '3');
    }
}

TEST_F(SimMsc, RebootReturnsInSimpleModeAtTheSamePort)
{
    EXPECT_TRUE(CameraAt(0x2588, 0xF600));
    EXPECT_EQ(Command(letter, "chk_psw", Password("pilnox")).block[15], '3');
    EXPECT_EQ(Command(letter, "reboot", {}).block[15], '3');
    // The reboot is answered while the camera is still there, and it leaves afterwards, so its
    // going has to be waited for.
    EXPECT_TRUE(WaitFor([] { return !CameraDisk(); }));
    // No waiting here: once the disk is gone, its letter must be gone too.
    EXPECT_EQ(platform::Devices().LogicalDrives() & (1u << (letter - 'A')), 0u);
    EXPECT_TRUE(WaitFor([] { return CameraAt(0x4255, 0x0001); }));
    EXPECT_EQ(Daemon::Get().Camera("cam1")["mode"], "simple");
}

TEST(SimDrives, ExtraDrivesTakeLettersAndTheCameraGetsTheNextFreeOne)
{
    Json world = InMscMode(OneCamera());
    world["drives"] = Json::array({{{"letter", "C"}, {"type", "fixed"}},
                                   {{"letter", "D"}, {"type", "removable"}},
                                   {{"letter", "E"}, {"type", "fixed"}}});
    Daemon::Get().Load(world);
    EXPECT_EQ(platform::Devices().GetDriveType('D'), DriveType::Removable);
    EXPECT_EQ(platform::Devices().GetDriveType('E'), DriveType::Fixed);
    // D: is removable as well, so CameraLetter has to tell the two apart by the device behind
    // them. With C:, D: and E: taken, F: is the next one free.
    EXPECT_EQ(CameraLetter(), 'F');
    // With every letter from D to Z taken the camera's disk has no letter.
    ASSERT_EQ(Daemon::Get().Request("unplug", {{"cam", "cam1"}}), "ok");
    // The camera is out during this loop, so its former letter F: is free to be taken as well.
    for (char l = 'F'; l <= 'Z'; ++l)
        ASSERT_EQ(Daemon::Get().Request("drive_add", {{"letter", std::string(1, l)}, {"type", "removable"}}), "ok");
    // (1 << 26) - 1 sets the bits of all 26 letters; taking away 3 clears A: and B:, which leaves
    // C: to Z:.
    EXPECT_EQ(platform::Devices().LogicalDrives(), (1u << 26) - 1 - 3);
    ASSERT_EQ(Daemon::Get().Request("plug", {{"cam", "cam1"}}), "ok");
    EXPECT_TRUE(CameraDisk());
    EXPECT_EQ(CameraLetter(), 0);
    // A freed letter goes to the waiting camera.
    ASSERT_EQ(Daemon::Get().Request("drive_rm", {{"letter", "Q"}}), "ok");
    // The request's answer does not promise that the letter has already been given to the camera,
    // hence the wait.
    EXPECT_TRUE(WaitFor([] { return CameraLetter() == 'Q'; }));
}

TEST(SimIdentityFile, FaultsOnTheIdentityFile)
{
    struct Case {
        const char* mode;
        std::function<void(const fs::path&)> check;
    };
    // Each check gets the path of ID.txt in a world loaded anew for its row.
    const Case table[] = {
        {"missing", [](const fs::path& p) { EXPECT_FALSE(fs::exists(p)); }},
        {"directory", [](const fs::path& p) { EXPECT_TRUE(fs::is_directory(p)); }},
        {"unreadable",
         [](const fs::path& p) {
             EXPECT_TRUE(fs::exists(p));
             // This tells an unreadable file from a missing one: the file exists, yet opening it
             // fails.
             std::ifstream in(p);
             EXPECT_FALSE(in.is_open());  // refused even to root
         }},
        {"mismatch", [](const fs::path& p) { EXPECT_EQ(ReadAll(p), "99999\r\nOTHER1\r\n"); }},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.mode);
        Json world = InMscMode(OneCamera());
        // The doubled backslashes put the escapes into the scenario as text, and the simulator
        // turns them into real CR LF bytes, as the mismatch row shows. The content is passed for
        // each mode, though the other rows do not look at it.
        world["cameras"][0]["faults"] = {{"idtxt", {{"mode", c.mode}, {"content", "99999\\r\\nOTHER1\\r\\n"}}}};
        Daemon::Get().Load(world);
        auto root = platform::Devices().DriveRoot(CameraLetter());
        ASSERT_TRUE(root);
        c.check(*root / "ID.txt");
    }
}

TEST(SimIdentityFile, IdentityBytesAreWrittenAsTheyAre)
{
    struct Case {
        const char* camera_id;
        const char* user_id;
        const char* file;
    };
    // The rows try leading zeros, path characters with a line feed inside the user ID, and a byte
    // that is not UTF-8 with an empty user ID. The ID columns hold escapes as text, the last
    // column the real bytes; that one is compared as a C string, so it cannot contain a zero.
    const Case table[] = {
        {"00000", "U00001", "00000\r\nU00001\r\n"},
        {"../x", "a\\nb", "../x\r\na\nb\r\n"},
        {"\\xff\\x01", "", "\xff\x01\r\n\r\n"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.file);
        Daemon::Get().Load(InMscMode(OneCamera(c.camera_id, c.user_id)));
        auto root = platform::Devices().DriveRoot(CameraLetter());
        ASSERT_TRUE(root);
        EXPECT_EQ(ReadAll(*root / "ID.txt"), c.file);
    }
}

TEST(SimVolume, ReadOnlyRecordingsAreFilesNobodyMayWriteTo)
{
    Json world = InMscMode(OneCamera());
    // Both entries share a folder and have one recording each; the prefix keeps their names apart,
    // REC0001.MP4 by default and LCK0001.MP4 for the read-only one.
    world["cameras"][0]["recordings"] = Json::array(
        {{{"folder", "DCIM/100MEDIA"}, {"count", 1}, {"size", 1000}},
         {{"folder", "DCIM/100MEDIA"}, {"count", 1}, {"size", 1000}, {"prefix", "LCK"}, {"read_only", true}}});
    world["cameras"][0]["files"] = Json::array({{{"path", "DCIM/NOTE.TXT"}, {"size", 10}, {"read_only", true}}});
    Daemon::Get().Load(world);
    auto root = platform::Devices().DriveRoot(CameraLetter());
    ASSERT_TRUE(root);
    constexpr auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const struct {
        const char* path;
        bool read_only;
    } table[] = {{"DCIM/100MEDIA/REC0001.MP4", false}, {"DCIM/100MEDIA/LCK0001.MP4", true}, {"DCIM/NOTE.TXT", true}};
    // The simulator's own list must agree with the permissions on the volume, so both are checked
    // for each path.
    const Json files = Daemon::Get().Camera("cam1")["files"];
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        // A file counts as read-only when none of the three write bits is set.
        EXPECT_EQ((fs::status(*root / c.path).permissions() & writable) == fs::perms::none, c.read_only);
        const auto listed = std::find_if(files.begin(), files.end(), [&](const Json& f) { return f["path"] == c.path; });
        ASSERT_NE(listed, files.end());
        // An entry without the read_only field counts as writable.
        EXPECT_EQ(listed->value("read_only", false), c.read_only);
    }
}

TEST(SimVolume, CameraVanishesInTheMiddleOfACollection)
{
    if (!Daemon::Get().CanThrottle())
        GTEST_SKIP() << "reads are only seen with fanotify (root)";
    struct Case {
        const char* what;
        Json vanish;
    };
    // The camera vanishes either after a number of files read or after a time that starts with the
    // first file.
    const Case table[] = {
        {"after two files", {{"files", 2}}},
        {"half a second after the first file", {{"ms", 500}}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        Json world = InMscMode(OneCamera());
        world["cameras"][0]["faults"] = {{"vanish", c.vanish}};
        Daemon::Get().Load(world);
        auto root = platform::Devices().DriveRoot(CameraLetter());
        ASSERT_TRUE(root);
        EXPECT_EQ(ReadAll(*root / "DCIM/100MEDIA/A0001.MP4").size(), 120000u);
        // One file is short of the two in the first row, and in the second row the 500 ms are
        // still running, so the disk must still be there.
        EXPECT_TRUE(CameraDisk());
        // Only the row that counts files has a fixed point to test; in the timed row a second file
        // might or might not still be readable.
        if (c.vanish.contains("files")) {
            EXPECT_EQ(ReadAll(*root / "DCIM/100MEDIA/A0002.MP4").size(), 80000u);
            // The very next recording is out of reach, even before the camera is gone.
            std::ifstream third(*root / "DCIM/101MEDIA/B0001.MP4");
            EXPECT_FALSE(third.is_open());
        }
        EXPECT_TRUE(WaitFor([] { return !CameraDisk(); }));
        EXPECT_FALSE(fs::exists(*root / "DCIM/101MEDIA/B0001.MP4"));
        EXPECT_FALSE(CameraAt(0x2588, 0xF600));
        EXPECT_EQ(Daemon::Get().Camera("cam1")["mode"], "unplugged");
    }
}

TEST(SimVolume, ReadRateCapDelaysEachFile)
{
    if (!Daemon::Get().CanThrottle())
        GTEST_SKIP() << "throttling needs fanotify permission events (root)";
    Json world = InMscMode(OneCamera());
    world["cameras"][0]["faults"] = {{"read_rate", 400000}};
    Daemon::Get().Load(world);
    auto root = platform::Devices().DriveRoot(CameraLetter());
    ASSERT_TRUE(root);
    const auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (const char* f : {"DCIM/100MEDIA/A0001.MP4", "DCIM/100MEDIA/A0002.MP4", "DCIM/101MEDIA/B0001.MP4"})
        total += ReadAll(*root / f).size();
    // Taken before the wait below, so that the polling does not add to the measured time.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(total, 240000u);
    // The simulator's count may lag behind the reads, so it is waited for.
    EXPECT_TRUE(WaitFor([] { return Daemon::Get().Camera("cam1")["files_read"] == 3; }));
    // The bound is 0.1 s below the expected time to allow for inexact pacing; the upper bound
    // catches reads that all but stall.
    EXPECT_GE(seconds, 0.5);  // 240 kB at 400 kB/s: 0.6 s
    EXPECT_LT(seconds, 10.0);
}

TEST(SimPersistence, CameraLeftInMassStorageModeIsStillThereAfterARestart)
{
    // The world is loaded without InMscMode: the camera has to switch by a command, so finding it
    // in MSC mode after the restart shows that the change was kept and not just the scenario.
    Daemon::Get().Load(OneCamera());
    {
        // This scope ends the test's own libusb session before the wait for the drive begins.
        Usb usb;
        libusb_device_handle* h = usb.Open(1, kPort1);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Authenticated(usb.ctx(), h, "pilnox", 19).answer[2], 0x01);
        libusb_close(h);
    }
    ASSERT_TRUE(WaitFor([] { return CameraLetter() != 0; }));
    const char before = CameraLetter();
    // Noted before the restart, since the same letter and instance ID must be found after it.
    const std::string instance = CameraDisk()->instance_id;
    Daemon::Get().Restart();
    // No waiting after Restart: the camera, its letter and its files must be back when it returns.
    EXPECT_TRUE(CameraAt(0x2588, 0xF600));
    EXPECT_EQ(CameraLetter(), before);
    EXPECT_EQ(CameraDisk()->instance_id, instance);
    auto root = platform::Devices().DriveRoot(before);
    ASSERT_TRUE(root);
    EXPECT_EQ(fs::file_size(*root / "DCIM/100MEDIA/A0001.MP4"), 120000u);
    // The command log has to outlast the restart too, so the switch ordered before it is still
    // listed.
    Json log = Daemon::Get().Camera("cam1")["commands"];
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const Json& e) { return e["command"] == "SetMSDC"; }));
}

}  // namespace
}  // namespace simtest
