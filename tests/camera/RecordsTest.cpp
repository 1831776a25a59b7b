// Records, settings table, bulk string, clock and block layouts: the parts of
// the camera link that need no device.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "camera/AccessPassword.h"
#include "camera/CameraSettings.h"
#include "camera/MscCommands.h"
#include "camera/SimpleCommands.h"
#include "tests/camera/Support.h"
#include "tests/support/TempFolder.h"

using namespace camtest;

namespace {

// Lays each text over a new record at its byte offset, without adding a terminator. Bytes that no
// text covers keep their initial value, which is what ends a short ID.
BasicInfo InfoWith(std::initializer_list<std::pair<std::size_t, std::string>> texts)
{
    BasicInfo info;
    for (const auto& [offset, text] : texts)
        std::copy(text.begin(), text.end(), info.bytes.begin() + static_cast<long>(offset));
    return info;
}

// The camera ID occupies bytes 0 to 7 and the user ID bytes 8 to 15. An ID that fills all eight
// has no terminator, so reading must stop at the end of the field or it would run into the next
// one.
TEST(BasicInfoTest, IdsAreReadWithinTheirFields)
{
    struct Row {
        const char* what;
        BasicInfo info;
        std::string camera_id, user_id;
        bool unset;
    };
    // Only the exact text "00000" counts as unset: a longer ID that begins with it is a real one,
    // and an empty field is not reported as unset either.
    const Row rows[] = {
        {"ordinary", InfoWith({{0, "10001"}, {8, "U00001"}, {16, "A9-BODYCAM"}}), "10001", "U00001", false},
        {"unset", InfoWith({{0, "00000"}, {8, "U00001"}}), "00000", "U00001", true},
        {"00000 and more is an ID", InfoWith({{0, "000001"}, {8, "U00001"}}), "000001", "U00001", false},
        {"no terminators", InfoWith({{0, "ABCDEFGH"}, {8, "UVWXYZ12"}, {16, "A9-BODYCAM"}}), "ABCDEFGH", "UVWXYZ12",
         false},
        {"empty", BasicInfo{}, "", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.info.CameraId(), row.camera_id);
        EXPECT_EQ(row.info.UserId(), row.user_id);
        EXPECT_EQ(row.info.CameraIdUnset(), row.unset);
    }
}

TEST(BasicInfoTest, NewIdsReplaceTheirFieldsOnly)
{
    BasicInfo info = InfoWith({{0, "ABCDEFGH"}, {8, "UVWXYZ12"}, {16, "A9-BODYCAM"}});
    // A marker far behind both IDs, to show that SetIds leaves the rest of the record alone.
    info.bytes[93] = 0x5A;
    // Each ID and its terminator; what follows the terminator in the field stays.
    BasicInfo expected = InfoWith({{0, "20002"}, {6, "GH"}, {8, "U00002"}, {15, "2"}, {16, "A9-BODYCAM"}});
    expected.bytes[93] = 0x5A;
    // "20002" takes bytes 0 to 4 and its terminator byte 5, so the old "GH" remains at 6 and 7.
    // "U00002" ends with a terminator at 14, which leaves the old "2" at 15.
    info.SetIds("20002", "U00002");
    EXPECT_EQ(info.bytes, expected.bytes);

    info.SetIds("123456789", "ABCDEFGHIJ");  // cut to 7 characters and the terminator
    EXPECT_EQ(info.CameraId(), "1234567");
    EXPECT_EQ(info.UserId(), "ABCDEFG");
    EXPECT_EQ(info.bytes[7], 0);
    EXPECT_EQ(info.bytes[15], 0);
    EXPECT_EQ(info.bytes[16], 'A');
}

TEST(SettingsTableTest, LabelsAreLookedUpWithinTheirLists)
{
    struct Row {
        int position, index;
        const wchar_t* label;
    };
    // An index outside its list, negative ones included, gives the unknown label with the number
    // in brackets. Position 11 lies past the eleven settings, 0 to 10, and gives that label
    // without a number.
    const Row rows[] = {
        {0, 4, L"1280x720 30P"}, {0, 5, L"848x480 30P"}, {0, 6, L"不明(6)"},   {0, -123, L"不明(-123)"},
        {1, 2, L"標準"},         {2, 6, L"45分"},        {2, 7, L"不明(7)"},   {8, 2, L"オン (AP)"},
        {9, 1, L"H.265"},        {10, 4, L"12"},         {10, 5, L"不明(5)"},  {11, 0, L"不明"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SettingLabel(row.position, row.index), wxString(row.label)) << row.position << "/" << row.index;
}

TEST(SettingsTableTest, BulkStringParsesEachItemLikeStrtol)
{
    using V = BulkValues;
    // An item without digits counts as 0, but an item that is absent stays unset. In the third row
    // "x" gives 0, "7y" gives 7, and the two commas at the end open two empty items of 0 each,
    // which makes seven values and four unset ones. A twelfth item is dropped, and an empty text
    // holds no items at all.
    const std::pair<const char*, V> rows[] = {
        {"4,2,6,1,1,1,1,0,0,0,1", V{4, 2, 6, 1, 1, 1, 1, 0, 0, 0, 1}},
        {"4,2,6,1,1,1,1,0,0", V{4, 2, 6, 1, 1, 1, 1, 0, 0, {}, {}}},
        {" 3, -1,+2,x,7y,,", V{3, -1, 2, 0, 7, 0, 0, {}, {}, {}, {}}},
        {"1,2,3,4,5,6,7,8,9,10,11,12", V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"", V{}},
    };
    for (const auto& [text, values] : rows)
        EXPECT_EQ(ParseBulkSettings(text), values) << text;
}

TEST(SettingsTableTest, OnlyAChoiceOfTheSettingsOwnListIsEverWritten)
{
    // Quality has five camera values, Wi-Fi three, codec two.
    const BulkValues wanted = ParseBulkSettings("-1,4,255,0,1,-128,1,0,3,2,2147483647");
    // Parsing keeps any number; the choice is checked here. At position 1 the value 4 is the last
    // of five and passes, while 3 at position 8 and 2 at position 9 are one past the end of their
    // lists.
    const std::optional<int> expected[kBulkPositions] = {{}, 4, {}, 0, 1, {}, 1, 0, {}, {}, {}};
    for (int position = 0; position < kBulkPositions; ++position)
        EXPECT_EQ(ConfiguredChoice(wanted, position), expected[position]) << position;
    // Two items configure positions 0 and 1 only, so position 2 has no choice. The next check asks
    // for the position just past the last one.
    EXPECT_EQ(ConfiguredChoice(ParseBulkSettings("4,2"), 2), std::nullopt);
    EXPECT_EQ(ConfiguredChoice(wanted, kBulkPositions), std::nullopt);
}

TEST(SettingsTableTest, CheckAndApplyLookAtTheElevenSettingBytesOnly)
{
    MenuConfig camera;
    // The setting bytes become 0x40 to 0x4A, which are not negative as signed bytes, so the check
    // below answers Differs and not OutOfRange.
    for (std::size_t i = 0; i < camera.bytes.size(); ++i)
        camera.bytes[i] = static_cast<std::uint8_t>(0x40 + i);  // every byte differs from any setting
    // Sets positions 0 and 1 and leaves the other nine unset, so applying it may change two bytes
    // only.
    const BulkValues partial = ParseBulkSettings("4,2");

    MenuConfig written = camera;
    ApplySettings(written, partial);
    MenuConfig expected = camera;
    expected.bytes[0] = 4;
    expected.bytes[1] = 2;
    EXPECT_EQ(written.bytes, expected.bytes);
    EXPECT_EQ(CheckSettings(camera, partial), SettingsCheck::Differs);
    EXPECT_EQ(CheckSettings(written, partial), SettingsCheck::Unchanged);

    // A negative setting byte anywhere, even where nothing is configured.
    written.bytes[8] = 0x80;  // volume
    EXPECT_EQ(CheckSettings(written, partial), SettingsCheck::OutOfRange);
    // 127, the largest value that is not negative, passes again.
    written.bytes[8] = 0x7F;
    written.bytes[50] = 0xFF;  // not a setting
    EXPECT_EQ(CheckSettings(written, partial), SettingsCheck::Unchanged);
}

TEST(ClockTest, WaitsForTheNextWholeSecondAndFormatsLocalTime)
{
    // On an exact second the wait is a full 1000 ms and not 0, because the next second is meant;
    // the waits therefore run from 1 to 1000 ms.
    const std::pair<int, int> waits[] = {{250, 750}, {0, 1000}, {999, 1}, {1, 999}};
    for (const auto& [ms, wait] : waits)
        EXPECT_EQ(WaitToNextSecond(LocalTime(2026, 6, 15, 12, 0, 0, ms)), std::chrono::milliseconds(wait)) << ms;

    EXPECT_EQ(ClockDigits(LocalTime(2026, 6, 15, 12, 0, 1, 0)), "20260615120001");
    // Single digits are padded with a zero and the milliseconds are cut off, not rounded: 999 ms
    // still gives second 05.
    EXPECT_EQ(ClockDigits(LocalTime(2027, 1, 2, 3, 4, 5, 999)), "20270102030405");
    EXPECT_EQ(ClockDigits(LocalTime(2026, 12, 31, 23, 59, 59, 500)), "20261231235959");
}

TEST(MscBlockTest, NameAndParametersHaveTheirPlaces)
{
    const std::string password = "pilnox";
    const MscBlock chk = MscCommandBlock("chk_psw", {reinterpret_cast<const std::uint8_t*>(password.data()),
                                                     password.size()});
    MscBlock expected{};
    std::copy_n("chk_psw", 7, expected.begin());
    std::copy_n("pilnox", 6, expected.begin() + 16);
    EXPECT_EQ(chk, expected);  // name 0-6, 7-15 zero, password 16-21, 22 on zero

    const std::uint8_t led[] = {kMscLedCollecting};
    MscBlock expected_led{};
    std::copy_n("set_led", 7, expected_led.begin());
    // Parameters begin at byte 16 whatever the length of the name. The number is written out so
    // that a changed constant would fail the test.
    expected_led[16] = 0x31;
    EXPECT_EQ(MscCommandBlock("set_led", led), expected_led);

    MscBlock expected_reboot{};
    std::copy_n("reboot", 6, expected_reboot.begin());
    EXPECT_EQ(MscCommandBlock("reboot", {}), expected_reboot);
}

// A volume that records what reaches the adapter and answers as the camera
// would.
class RecordingVolume : public platform::VolumeHandle {
public:
    bool ScsiPassThrough(platform::ScsiRequest& request) override
    {
        // Copies the request but not the block its data pointer refers to, so the test below
        // examines the address and not the contents.
        requests.push_back(request);
        // Only a reply request reads from the camera, and the length check keeps the write inside
        // the buffer.
        if (request.data_in && request.data_length > kMscStatusByte)
            request.data[kMscStatusByte] = answer;
        // True says that the request got through; whether the camera accepted the command is told
        // by the status byte alone.
        return true;
    }
    std::vector<platform::ScsiRequest> requests;
    std::uint8_t answer = kMscSuccess;
};

// The adapter moves the block directly from and to the buffer: both
// requests of a command get the 512 bytes in a page-aligned buffer.
TEST(MscBlockTest, EachCommandIsASendAndAReplyThroughAPageAlignedBuffer)
{
    // A refusal also takes both requests, since the verdict arrives with the reply.
    for (const std::uint8_t answer : {kMscSuccess, std::uint8_t{'2'}}) {
        RecordingVolume volume;
        volume.answer = answer;
        const std::uint8_t led[] = {kMscLedCollected};

        EXPECT_EQ(SendMscCommand(volume, "set_led", led, std::chrono::seconds(2)), answer == kMscSuccess ? 1 : 0);

        // Fatal on a mismatch, because the loop indexes both requests.
        ASSERT_EQ(volume.requests.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const platform::ScsiRequest& request = volume.requests[i];
            const auto& cdb = i == 0 ? kMscSendCdb : kMscReplyCdb;
            EXPECT_TRUE(std::equal(cdb.begin(), cdb.end(), request.cdb)) << i;
            EXPECT_EQ(request.cdb_length, 10) << i;
            EXPECT_EQ(request.data_in, i == 1) << i;
            EXPECT_EQ(request.data_length, kMscBlockSize) << i;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(request.data) % 4096, 0u) << i;
        }
    }
}

TEST(AccessPasswordTest, CameraIniOverridesTheDefaultWithAUsablePassword)
{
    TempFolder folder;
    const auto ini = folder.path() / "camera.ini";
    // Eleven characters are accepted and twelve are not. A value that is too long, empty or has a
    // space inside falls back to the default, as does a missing key or file; spaces around the
    // equals sign are ignored.
    const std::pair<const char*, const char*> rows[] = {
        {nullptr, "pilnox"},
        {"access_password=abc123\n", "abc123"},
        {"# installer\naccess_password = Zx9Yw8Vu7Ts\n", "Zx9Yw8Vu7Ts"},
        {"access_password=abcdefghijkl\n", "pilnox"},  // 12 characters do not fit
        {"access_password=abc 12\n", "pilnox"},
        {"access_password=\n", "pilnox"},
        {"other=abc123\n", "pilnox"},
    };
    for (const auto& [content, expected] : rows) {
        // Gives the first row its missing file and does nothing when there is none to remove.
        std::filesystem::remove(ini);
        if (content)
            std::ofstream(ini) << content;
        EXPECT_EQ(LoadAccessPassword(ini), expected) << (content ? content : "no file");
    }
}

}  // namespace
