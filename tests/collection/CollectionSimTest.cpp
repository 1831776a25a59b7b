// File collection against the simulator, with the volume scanner and the
// collection threads running as in the application: events, log lines, the
// camera's side (LED, reboot) and, above all, the recordings themselves.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "CollectionWorld.h"
#include "Files.h"
#include "camera/Clock.h"
#include "collection/MyFileSaveThread.h"
#include "collection/VerifiedCollection.h"
#include "platform/DurableFiles.h"
#include "sim/World.h"
#include "supervision/PortState.h"
#include "supervision/PortTable.h"
#include "supervision/ThreadEvents.h"
#include "tests/support/SmallDisk.h"
#include "supervision/SaveRoot.h"
#include "platform/PathText.h"

namespace coltest {
namespace {

using Event = EventRecorder::Event;
using Lines = std::vector<wxString>;
using Strings = std::vector<std::string>;

// 257, the port number that the events carry; the log lines write the same port as [1:1].
constexpr int kPort1 = 1 * 256 + 1;

// The event expected when the port changes its state. The text is the count at the end of a run,
// such as "3/3", and empty at its start.
Event State(PortState state, const wxString& text)
{
    return {ID_PORT_STATE, state, kPort1, text};
}

// Progress events are expected to carry PortState::Empty, so that whole events can be compared,
// state included.
Event Progress(const wxString& text)
{
    return {ID_SAVE_PROGRESS, PortState::Empty, kPort1, text};
}

// Files in the order a depth-first walk of the folder lists them.
std::vector<fs::path> ListingOrder(const fs::path& folder)
{
    // The order of a directory walk is up to the file system and need not follow the names. Tests
    // that put an obstacle before "the third file" must therefore ask for the order here and not
    // assume A0003.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path().lexically_relative(folder));
    return files;
}

// Matches whole entries, not parts of them: "reboot:1" does not match "reboot:0". The overload
// below does the same for log lines.
bool Contains(const Strings& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool Contains(const Lines& lines, const wxString& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What must hold after any run: the manifests check, and every recording
// under a final name is listed in one.
void ExpectEverySavedFileListed(const fs::path& destination)
{
    EXPECT_TRUE(testfiles::ManifestsCheck(destination));
    // Both maps are keyed by the path below the destination, so the names can be looked up
    // directly. Only the names are compared in this loop.
    const auto listed = testfiles::ManifestEntries(destination);
    for (const auto& [file, content] : SavedRecordings(destination))
        EXPECT_TRUE(listed.count(file)) << "not in a manifest: " << file;
}

// The log lines of a run's manifest that listed `count` files.
Lines ManifestLogLines(const fs::path& destination, int count)
{
    const auto manifests = testfiles::Manifests(destination);
    // With no manifest or several there is no single name to expect. The text returned then
    // matches no log line of a run, so the caller's comparison fails and shows the number, instead
    // of manifests[0] being read from an empty list.
    if (manifests.size() != 1)
        return {wxString::Format("%zu manifests", manifests.size())};
    return {L"[1:1] ハッシュ値の一覧を" + wxString::FromUTF8(manifests[0].string()) + L"に書き込みます",
            wxString::Format(L"[1:1] %d件のファイルを検証しました (", count) +
                wxString::FromUTF8(manifests[0].filename().string()) + ")"};
}

// Strings the parts together in the order given, so that a test can put the manifest's lines
// between the lines before and after the copying.
Lines Joined(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The digest in the form the log lines show it, for comparing messages that name one.
std::string Sha256Hex(const std::string& content)
{
    Sha256 hash;
    hash.Update(std::as_bytes(std::span(content)));
    return HexText(hash.Finish());
}

// What must hold whatever happened to a run: every file under a final name
// at the destination is a complete recording, no temporary file is left,
// and every recording is still somewhere, whole.
void ExpectNothingLost(const std::map<fs::path, std::string>& recordings, const fs::path& destination,
                       const fs::path& camera_dcim)
{
    const auto saved = SavedRecordings(destination);
    // The camera's side is read after the run, so it shows what a move has left there.
    const auto on_camera = Snapshot(camera_dcim);
    for (const auto& [file, content] : saved) {
        // An ASSERT leaves only this function, and the calling test goes on. It has to come before
        // at(), which would throw for a name that is not among the recordings.
        ASSERT_TRUE(recordings.count(file)) << "unexpected file " << file;
        EXPECT_EQ(content, recordings.at(file)) << "cut short or wrong: " << file;
    }
    EXPECT_TRUE(PartialFiles(destination).empty());
    for (const auto& [file, content] : recordings) {
        // Presence alone is not enough: a file cut short under the right name counts neither as
        // kept nor as collected. Both may hold at once, for instance when a move saved a recording
        // but could not delete it from the camera.
        const bool kept = on_camera.count(file) && on_camera.at(file) == content;
        const bool collected = saved.count(file) && saved.at(file) == content;
        EXPECT_TRUE(kept || collected) << "lost: " << file << "\nsaved: " << ::testing::PrintToString(saved)
                                       << "\non camera (" << camera_dcim << "): " << ::testing::PrintToString(on_camera);
    }
    // A run that saved nothing may have no manifest to check.
    if (!saved.empty())
        ExpectEverySavedFileListed(destination);
}

TEST_F(CollectionTest, CollectsEveryRecordingAndSendsTheCameraBack)
{
    Json files = Recordings(2, 100000);
    files.push_back({{"path", "DCIM/101MEDIA/B0001.MP4"}, {"size", 50000}});
    Load(World({MscCamera("cam1", 1, "10001", "U00001", files)}));
    const fs::path dcim = Volume("cam1") / "DCIM";
    const fs::perms folder_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    fs::permissions(dcim / "101MEDIA", folder_mode);
    const auto recordings = Snapshot(dcim);
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");

    StartScanner(false, false);
    ASSERT_EQ(WaitForEnd(record), PortState::ToSimple);

    EXPECT_EQ(Order(record)->drive, 'D');
    EXPECT_EQ(Events(), (std::vector<Event>{State(PortState::Collecting, ""), Progress("0/3 (D:)"), Progress("1/3 (D:)"),
                                            Progress("2/3 (D:)"), Progress("3/3 (D:)"), State(PortState::ToSimple, "3/3")}));
    // The bytes: from none to all of them, never backwards.
    const std::vector<ByteProgress> bytes = ByteReports();
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.front(), (ByteProgress{0, 250003, std::nullopt}));
    EXPECT_EQ(bytes.back(), (ByteProgress{250003, 250003, 0}));
    for (std::size_t i = 1; i < bytes.size(); ++i)
        EXPECT_LE(bytes[i - 1].done, bytes[i].done) << i;
    const fs::path destination = Destination("10001", "U00001");
    EXPECT_EQ(SavedRecordings(destination), recordings);
    EXPECT_EQ(fs::status(destination / "101MEDIA").permissions(), folder_mode);
    EXPECT_EQ(ScsiCommands("cam1"), (Strings{"chk_psw:1", "set_led:1", "set_led:1", "reboot:1"}));
    EXPECT_EQ(Leds("cam1"), (Strings{"0x31", "0x30"}));
    EXPECT_EQ(log_->Lines(), Joined({{L"[1:1] ファイル収集を開始します (D:,コピー,上書き)"},
                                     ManifestLogLines(destination, 3),
                                     {L"[1:1] ファイル収集が完了しました (3/3)", L"[1:1] シンプルモードに遷移させます"}}));
    // An outside checker confirms every recording from the manifest alone.
    EXPECT_EQ(testfiles::ManifestEntries(destination).size(), 3u);
    ExpectEverySavedFileListed(destination);
    // The run's report and its table beside the manifest, listing the same.
    const fs::path manifest = testfiles::Manifests(destination).at(0);
    fs::path page = manifest, table = manifest;
    page.replace_extension(".html");
    table.replace_extension(".csv");
    EXPECT_EQ(testfiles::RunReports(destination), (std::vector<fs::path>{table, page}));
    EXPECT_EQ(testfiles::ReportTableEntries(table), testfiles::ManifestEntries(destination));
    WaitUntilBackInSimpleMode("cam1");
}

// A clock that stands still at one moment and lets every pause pass at once.
class StillClock final : public WallClock {
public:
    explicit StillClock(const wxDateTime& at) : at_(std::chrono::system_clock::from_time_t(at.GetTicks())) {}
    std::chrono::system_clock::time_point Now() override { return at_; }
    void Wait(std::chrono::milliseconds) override {}

private:
    std::chrono::system_clock::time_point at_;
};

// The report is written at the end of the run, named after its start; one
// that cannot be written (a folder has its name) is logged once and changes
// nothing of the run.
TEST_F(CollectionTest, ReportThatCannotBeWrittenDoesNotFailTheRun)
{
    const wxDateTime start(1, wxDateTime::Mar, 2025, 10, 15, 0);
    StillClock clock(start);
    DelegatingClock::Scope use(clock_, clock);
    const Json camera = MscCamera("cam1", 1, "10001", "U00001", Recordings(2, 10000));
    Load(World({camera}));
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
    const fs::path destination = Destination("10001", "U00001");
    fs::create_directories(destination / "20250301-101500.html" / "in the way");

    StartScanner(false, false);
    ASSERT_EQ(WaitForEnd(record), PortState::ToSimple);

    EXPECT_EQ(Events().back(), State(PortState::ToSimple, "2/2"));
    EXPECT_EQ(SavedRecordings(destination), GeneratedRecordings(camera));
    EXPECT_TRUE(fs::exists(destination / "20250301-101500.sha256"));
    ExpectEverySavedFileListed(destination);
    const Lines lines = log_->Lines();
    const auto unwritten = std::count_if(lines.begin(), lines.end(), [](const wxString& line) {
        return line.StartsWith(L"[1:1] 収集の報告を書き込めませんでした (");
    });
    EXPECT_EQ(unwritten, 1) << ::testing::PrintToString(lines);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], L"[1:1] ファイル収集が完了しました (2/2)");
    EXPECT_EQ(lines.back(), L"[1:1] シンプルモードに遷移させます");
    EXPECT_EQ(Leds("cam1"), (Strings{"0x31", "0x30"}));
    EXPECT_TRUE(PartialFiles(destination).empty());
    WaitUntilBackInSimpleMode("cam1");
}

TEST_F(CollectionTest, EmptyDcimCompletesWithoutDestinationFolder)
{
    Load(World({MscCamera("cam1", 1, "10001", "U00001", Json::array())}));
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001", true, false);
    // The folder above the destination exists, so the destination missing at the end cannot be put
    // down to a missing parent.
    fs::create_directories(save_root_ / "10001");

    StartScanner(false, false);
    ASSERT_EQ(WaitForEnd(record), PortState::ToSimple);

    // With nothing to collect there is a single progress event, 0/0, and the run still counts as
    // complete.
    EXPECT_EQ(Events(), (std::vector<Event>{State(PortState::Collecting, ""), Progress("0/0 (D:)"), State(PortState::ToSimple, "0/0")}));
    EXPECT_FALSE(fs::exists(Destination("10001", "U00001")));
    EXPECT_EQ(Leds("cam1"), (Strings{"0x31", "0x30"}));
    EXPECT_TRUE(Contains(ScsiCommands("cam1"), "reboot:1"));
    // The second line follows directly on the start line: a run without files logs nothing about a
    // manifest.
    EXPECT_EQ(log_->Lines()[1], L"[1:1] ファイル収集が完了しました (0/0)");
}

TEST_F(CollectionTest, CameraCommandsAreTriedTwiceAndTheirFailuresLogged)
{
    // One rejected command and the traces it leaves. A count of -1 rejects the command each time
    // it is sent, a count of 1 only the first time, which lets the second try succeed.
    struct Row {
        Json fault;
        Strings commands;
        Lines log_before, log_after;
    };
    const wxString start = L"[1:1] ファイル収集を開始します (D:,コピー,上書き)";
    const wxString complete = L"[1:1] ファイル収集が完了しました (1/1)";
    const wxString to_simple = L"[1:1] シンプルモードに遷移させます";
    // Lines before the copying, and after it (the manifest's lines go between).
    const Row rows[] = {
        // No LED on after a failed authentication; the rest of the run as usual.
        {{{"command", "chk_psw"}, {"count", -1}},
         {"chk_psw:0", "chk_psw:0", "set_led:1", "reboot:1"},
         {start, L"[1:1] Init_Device_MSC failed"},
         {complete, to_simple}},
        {{{"command", "set_led"}, {"count", -1}},
         {"chk_psw:1", "set_led:0", "set_led:0", "set_led:0", "set_led:0", "reboot:1"},
         {start, L"[1:1] Set_Led_MSC failed"},
         {complete, L"[1:1] Set_Led_MSC failed", to_simple}},
        {{{"command", "set_led"}, {"count", 1}},
         {"chk_psw:1", "set_led:0", "set_led:1", "set_led:1", "reboot:1"},
         {start},
         {complete, to_simple}},
        {{{"command", "reboot"}, {"count", -1}},
         {"chk_psw:1", "set_led:1", "set_led:1", "reboot:0", "reboot:0"},
         {start},
         {complete, to_simple, L"[1:1] Reboot_MSC failed"}},
    };
    // Every row gets its own world, record and scanner, as a run uses them up.
    for (const Row& row : rows) {
        Json camera = MscCamera("cam1", 1, "10001", "U00001", Recordings(1, 10000));
        camera["faults"] = {{"scsi_reject", row.fault}};
        Load(World({camera}));
        PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");

        StartScanner(false, false);
        // None of these failures changes the outcome: the recordings are collected and the state
        // is ToSimple, even when both reboot tries are rejected.
        EXPECT_EQ(WaitForEnd(record), PortState::ToSimple);

        // The exact list pins the number of tries. With set_led rejected throughout it appears
        // four times: two tries before the copying and two after it.
        EXPECT_EQ(ScsiCommands("cam1"), row.commands);
        const fs::path destination = Destination("10001", "U00001");
        EXPECT_EQ(log_->Lines(), Joined({row.log_before, ManifestLogLines(destination, 1), row.log_after}));
        EXPECT_EQ(SavedRecordings(destination), GeneratedRecordings(camera));
        Reset();
        // The next row needs an empty destination: its recording would otherwise be there already,
        // and ManifestLogLines expects exactly one manifest.
        fs::remove_all(destination);
    }
}

// Either way the camera goes back to simple mode: complete, or held there
// after an incomplete run. A DCIM that is a link is never followed, not
// even in move mode: what it points at stays where it is.
TEST_F(CollectionTest, MissingDcimIsEmptyButUnlistableDcimIsIncomplete)
{
    // What stands in the place of the DCIM folder: nothing, a plain file, or a link to a folder
    // outside the camera.
    enum class Dcim { None, File, Link };
    struct Row {
        Dcim dcim;
        PortState state;
        wxString ended;
    };
    const Row rows[] = {
        {Dcim::None, PortState::ToSimple, L"[1:1] ファイル収集が完了しました (0/0)"},
        {Dcim::File, PortState::Incomplete, L"[1:1] ファイル収集を中断しました (0/0)"},
        {Dcim::Link, PortState::Incomplete, L"[1:1] ファイル収集を中断しました (0/0)"},
    };
    // Lies beside the save folder and outside the camera's volume. Its one file has the path and
    // name of a recording, so following the link would find something to collect.
    const fs::path elsewhere = save_root_.parent_path() / "elsewhere";
    fs::create_directories(elsewhere / "100MEDIA");
    std::ofstream(elsewhere / "100MEDIA" / "A0001.MP4") << "somebody else's file";
    for (const Row& row : rows) {
        Load(World({MscCamera("cam1", 1, "10001", "U00001", Json::array())}));
        const fs::path dcim = Volume("cam1") / "DCIM";
        // The world is loaded with a camera without recordings; whatever it has made as DCIM goes
        // first, to make room for the row's case.
        fs::remove_all(dcim);
        if (row.dcim == Dcim::File)
            std::ofstream(dcim) << "not a folder";
        if (row.dcim == Dcim::Link)
            fs::create_directory_symlink(elsewhere, dcim);
        PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");

        // The link is tried in move mode, where following it would do the most harm: the file
        // behind it would be copied and then deleted.
        StartScanner(row.dcim == Dcim::Link, false);
        EXPECT_EQ(WaitForEnd(record), row.state);

        EXPECT_EQ(Events().back(), State(row.state, "0/0"));
        EXPECT_TRUE(Contains(ScsiCommands("cam1"), "reboot:1"));
        const Lines lines = log_->Lines();
        // The checks below index from the end, so there must be at least two lines.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], row.ended);
        EXPECT_EQ(lines.back(), L"[1:1] シンプルモードに遷移させます");
        if (row.dcim == Dcim::None) {
            // Appending an empty path adds the trailing slash with which the log names the folder.
            EXPECT_EQ(lines.front(), L"[1:1] " + wxString::FromUTF8((dcim / "").string()) + L"が存在しません");
        }
        EXPECT_TRUE(Snapshot(Destination("10001", "U00001")).empty());
        // Holds for the rows without a link too, as nothing else may touch the folder either.
        EXPECT_EQ(Snapshot(elsewhere).size(), 1u);
        Reset();
    }
}

TEST_F(CollectionTest, DestinationThatCannotBeMadeEndsTheThreadQuietly)
{
    struct Row {
        const char* what;
        std::string camera_id;
        bool make_camera_folder;  // else a file takes its name
    };
    const Row rows[] = {
        {"a file where the camera's folder goes", "10001", false},
        {"camera ID that leads out of the save folder", "..", true},
    };
    const wxString failed = L"[1:1] 保存先フォルダの作成に失敗しました";
    for (const Row& row : rows) {
        Load(World({MscCamera("cam1", 1, row.camera_id, "EVIL01", Recordings(2, 10000))}));
        PortRecord* record = AddRecord(1, PortState::Msc, row.camera_id, "EVIL01", true, false);
        if (row.make_camera_folder)
            fs::create_directories(save_root_ / row.camera_id);
        else
            testfiles::Write(save_root_ / row.camera_id, "a file");

        StartScanner(false, false);
        ASSERT_TRUE(simtest::WaitFor([&] {
            const Lines lines = log_->Lines();
            return std::find(lines.begin(), lines.end(), failed) != lines.end();
        })) << row.what;
        Collection(record)->Wait();

        EXPECT_EQ(StateOf(record), PortState::CollectStart) << row.what;
        EXPECT_EQ(Events(), (std::vector<Event>{State(PortState::Collecting, ""), Progress("0/2 (D:)")})) << row.what;
        EXPECT_EQ(ScsiCommands("cam1"), (Strings{"chk_psw:1", "set_led:1"})) << row.what;
        EXPECT_FALSE(fs::exists(save_root_.parent_path() / "EVIL01")) << row.what;
        EXPECT_FALSE(fs::exists(save_root_ / "10001" / "EVIL01")) << row.what;
        Reset();
    }
}

// One combination of the settings that decide what happens to a name already taken. The file
// system matters because a move within one can rename, while a move between two has to copy and
// delete.
struct SameNameCase {
    bool move;
    bool skip;
    bool other_file_system;
};

// Takes the world, scanner and checks from CollectionTest and adds the parameter; the body runs
// once per combination.
class SameNameTest : public CollectionTest, public ::testing::WithParamInterface<SameNameCase> {};

// Three names taken at the destination: A0001 by another recording of
// another size, A0002 by this very recording, B0001 by another one of the
// same size. Skipping keeps what is there and collects the two others
// beside them; overwriting replaces the two others. A0002 is collected
// already either way.
TEST_P(SameNameTest, ExistingTargetIsTheSameRecordingOrKeptBesideTheNewOne)
{
    const SameNameCase c = GetParam();
    std::unique_ptr<SmallDisk> disk;
    if (c.other_file_system) {
        disk = std::make_unique<SmallDisk>("64m");
        if (!disk->Mounted())
            GTEST_SKIP() << "cannot mount a second file system here";
        // Redirected before the record is added and Destination is asked, so that both work with
        // the second file system.
        save_root_ = disk->path() / "save";
        fs::create_directories(save_root_);
    }
    // Recordings numbers the sizes upwards from the given one: A0001 has 30001 bytes and A0002 has
    // 30002, the sizes used again below.
    Json files = Recordings(2, 30000);
    files.push_back({{"path", "DCIM/101MEDIA/B0001.MP4"}, {"size", 20001}});
    const Json camera = MscCamera("cam1", 1, "10001", "U00001", files);
    Load(World({camera}));
    const auto recordings = GeneratedRecordings(camera);
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
    const fs::path destination = Destination("10001", "U00001");
    // Makes sure that the case really has the file systems its name promises; otherwise the move
    // would be tested along the wrong path unnoticed.
    ASSERT_EQ(platform::SameFileSystem(Volume("cam1"), destination), !c.other_file_system);
    // The content is generated from the serial number and path, so the same key and size give the
    // very bytes the camera holds.
    const sim::Bytes second = sim::GeneratedContent("SNcam1/DCIM/100MEDIA/A0002.MP4", 30002);
    testfiles::Write(destination / "100MEDIA" / "A0001.MP4", "OLD");
    testfiles::Write(destination / "100MEDIA" / "A0002.MP4", std::string(second.begin(), second.end()));
    // As long as the camera's B0001, 20001 bytes, so a comparison by size alone would take it for
    // the same recording.
    testfiles::Write(destination / "101MEDIA" / "B0001.MP4", std::string(20001, 'x'));

    StartScanner(c.move, c.skip);
    ASSERT_EQ(WaitForEnd(record), PortState::ToSimple);

    // A0002 counts towards 3/3 although it was at the destination before the run.
    EXPECT_EQ(Events().back(), State(PortState::ToSimple, "3/3"));
    WaitUntilBackInSimpleMode("cam1");
    // Starts from the overwriting outcome, where the destination ends up with exactly the camera's
    // recordings; the skip branch adjusts it.
    auto expected_saved = recordings;
    // Empty is the outcome of a move; a copy fills it in further down.
    std::map<fs::path, std::string> expected_left;
    std::set<fs::path> listed = {"100MEDIA/A0001.MP4", "100MEDIA/A0002.MP4", "101MEDIA/B0001.MP4"};
    if (c.skip) {
        // The maps hold digests, not the contents, so the expected old file goes in as one as
        // well.
        expected_saved["100MEDIA/A0001.MP4"] = Digest("OLD");
        expected_saved["100MEDIA/A0001 (2).MP4"] = recordings.at("100MEDIA/A0001.MP4");
        expected_saved["101MEDIA/B0001.MP4"] = Digest(std::string(20001, 'x'));
        expected_saved["101MEDIA/B0001 (2).MP4"] = recordings.at("101MEDIA/B0001.MP4");
        // The manifest lists this camera's recordings under the names they were saved as. The two
        // older files that kept their names do not belong in it.
        listed = {"100MEDIA/A0001 (2).MP4", "100MEDIA/A0002.MP4", "101MEDIA/B0001 (2).MP4"};
        const Lines lines = log_->Lines();
        EXPECT_TRUE(Contains(lines, L"[1:1] 100MEDIA/A0001.MP4と同じ名前の別のファイルがあるため、"
                                    L"100MEDIA/A0001 (2).MP4として保存しました"))
            << ::testing::PrintToString(lines);
        EXPECT_TRUE(Contains(lines, L"[1:1] 101MEDIA/B0001.MP4と同じ名前の別のファイルがあるため、"
                                    L"101MEDIA/B0001 (2).MP4として保存しました"));
    } else {
        // Each replacement of another recording names both digests.
        const Lines lines = log_->Lines();
        // Works out the digest of the new file from the simulator's generator, independently of
        // what the run wrote.
        const auto generated = [](const std::string& name, std::size_t size) {
            const sim::Bytes bytes = sim::GeneratedContent("SNcam1/DCIM/" + name, size);
            return Sha256Hex(std::string(bytes.begin(), bytes.end()));
        };
        // Name, old content and new size. A0002 is left out, as it already held the same recording
        // and nothing of another was replaced.
        const std::tuple<std::string, std::string, std::size_t> replaced[] = {
            {"100MEDIA/A0001.MP4", "OLD", 30001}, {"101MEDIA/B0001.MP4", std::string(20001, 'x'), 20001}};
        for (const auto& [name, old, size] : replaced)
            EXPECT_TRUE(Contains(lines, L"[1:1] " + wxString(name) + L"を上書きしました (以前のファイル " +
                                            Sha256Hex(old) + L", 新しいファイル " + generated(name, size) + ")"))
                << name << ::testing::PrintToString(lines);
    }
    // A move leaves nothing on the camera, also of a recording that was
    // saved already.
    if (!c.move)
        expected_left = recordings;
    // Compares whole maps, so a surplus file, such as a "(2)" copy of A0002, fails as well.
    EXPECT_EQ(SavedRecordings(destination), expected_saved);
    EXPECT_EQ(Snapshot(Volume("cam1") / "DCIM"), expected_left);
    // Only the names are gathered here; ManifestsCheck below looks after the digests.
    std::set<fs::path> in_manifest;
    for (const auto& [file, digest] : testfiles::ManifestEntries(destination))
        in_manifest.insert(file);
    EXPECT_EQ(in_manifest, listed);
    EXPECT_TRUE(testfiles::ManifestsCheck(destination));
    // Searches the whole save folder and not just the destination, so a temporary file left beside
    // it is found too.
    EXPECT_TRUE(PartialFiles(save_root_).empty());
}

// Three yes-or-no settings make eight cases, and all eight are listed.
INSTANTIATE_TEST_SUITE_P(CopyMoveSkipOverwrite, SameNameTest,
                         ::testing::Values(SameNameCase{false, true, false}, SameNameCase{false, false, false},
                                           SameNameCase{true, true, false}, SameNameCase{true, false, false},
                                           SameNameCase{false, true, true}, SameNameCase{false, false, true},
                                           SameNameCase{true, true, true}, SameNameCase{true, false, true}),
                         [](const auto& info) {
                             // Test names must be unique and made of letters and digits. Move,
                             // overwrite and another file system, for example, give
                             // "MoveOverwriteToOtherFileSystem".
                             return std::string(info.param.move ? "Move" : "Copy") +
                                    (info.param.skip ? "Skip" : "Overwrite") +
                                    (info.param.other_file_system ? "ToOtherFileSystem" : "");
                         });

// What a power loss in the middle of a run can leave in a camera's folder:
// a recording under its final name without its manifest line, whole (cut
// after the rename), empty (FAT: the new entry written, the file's own not
// yet) or cut short, a file of other bytes there, and a temporary file. The
// next run of the camera, moving, trusts none of them without comparing: the
// whole one is the recording (listed, taken off the camera), every other one
// is collected again beside it (skipping) or over it (overwriting), and the
// temporary file goes.
TEST_F(CollectionTest, WhatAPowerLossLeftUnderAFinalNameCountsOnlyOnceCompared)
{
    const Json camera = MscCamera("cam1", 1, "10001", "U00001", Recordings(5, 30000));
    const auto content = [](int i) {
        const std::string name = wxString::Format("A%04d.MP4", i).utf8_string();
        const sim::Bytes bytes = sim::GeneratedContent("SNcam1/DCIM/100MEDIA/" + name, 30000 + i);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::map<fs::path, std::string> left = {
        {"100MEDIA/A0001.MP4", content(1)},
        {"100MEDIA/A0002.MP4", ""},
        {"100MEDIA/A0003.MP4", content(3).substr(0, 12000)},
        {"100MEDIA/A0004.MP4", std::string(content(4).size(), 'x')},
    };
    for (const bool skip : {true, false}) {
        fs::remove_all(save_root_ / "10001");
        Load(World({camera}));
        const auto recordings = GeneratedRecordings(camera);
        PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
        const fs::path destination = Destination("10001", "U00001");
        for (const auto& [file, text] : left)
            testfiles::Write(destination / file, text);
        testfiles::Write(PartialPathFor(destination / "100MEDIA" / "A0005.MP4"), content(5).substr(0, 5000));

        StartScanner(true, skip);
        ASSERT_EQ(WaitForEnd(record), PortState::ToSimple) << skip;
        WaitUntilBackInSimpleMode("cam1");

        auto expected = recordings;
        std::set<fs::path> listed;
        for (const auto& [file, digest] : recordings)
            listed.insert(file);
        const Lines lines = log_->Lines();
        for (const int i : {2, 3, 4}) {
            const std::string name = wxString::Format("A%04d", i).utf8_string();
            const fs::path file = fs::path("100MEDIA") / (name + ".MP4");
            if (!skip) {
                EXPECT_TRUE(Contains(lines, L"[1:1] " + wxString(file.generic_string()) + L"を上書きしました (以前のファイル " +
                                                Sha256Hex(left.at(file)) + L", 新しいファイル " +
                                                Sha256Hex(content(i)) + ")"))
                    << file << ::testing::PrintToString(lines);
                continue;
            }
            const fs::path beside = fs::path("100MEDIA") / (name + " (2).MP4");
            expected[beside] = recordings.at(file);
            expected[file] = Digest(left.at(file));
            listed.erase(file);
            listed.insert(beside);
        }
        EXPECT_EQ(SavedRecordings(destination), expected) << skip;
        std::set<fs::path> in_manifest;
        for (const auto& [file, digest] : testfiles::ManifestEntries(destination))
            in_manifest.insert(file);
        EXPECT_EQ(in_manifest, listed) << skip;
        EXPECT_TRUE(testfiles::ManifestsCheck(destination)) << skip;
        EXPECT_TRUE(Snapshot(Volume("cam1") / "DCIM").empty()) << skip;
        EXPECT_TRUE(PartialFiles(save_root_).empty()) << skip;
        Reset();
    }
}

TEST_F(CollectionTest, FileThatCannotBeTakenIsLoggedAndTheRestCollected)
{
    struct Row {
        const char* what;
        std::string extra_file;  // on the camera, beside four recordings
        bool folder_in_the_way;  // of the third recording's target instead
        wxString reason;
    };
    // The reason is the text in parentheses in the log line. The two temporary-name rows expect
    // the same one for both forms of the name.
    const Row rows[] = {
        {"folder in the way", "", true, L"保存先に書き込めません: 同じ名前のフォルダがあります"},
        {"name kept for temporary files", ".tesrin-partial-0123456789abcdef", false, L"一時ファイル用の名前です"},
        {"name kept for temporary files by earlier versions", ".A0002.MP4.tesrin-partial", false,
         L"一時ファイル用の名前です"},
    };
    for (const Row& row : rows) {
        // Either way the camera holds five files, of which four can be collected: five recordings
        // with one blocked, or four and the extra file.
        Json files = Recordings(row.folder_in_the_way ? 5 : 4, 20000);
        if (!row.extra_file.empty())
            files.push_back({{"path", "DCIM/100MEDIA/" + row.extra_file}, {"size", 5000}});
        const Json camera = MscCamera("cam1", 1, "10001", "U00001", files);
        Load(World({camera}));
        const fs::path dcim = Volume("cam1") / "DCIM";
        auto recordings = GeneratedRecordings(camera);
        PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
        const fs::path destination = Destination("10001", "U00001");
        fs::path unusable = "100MEDIA/" + row.extra_file;
        if (row.folder_in_the_way) {
            // The third file in walking order, so that files come both before and after the
            // blocked one and the run has to go on past it.
            unusable = ListingOrder(dcim).at(2);
            // The inner folder keeps the obstacle from being empty, so it cannot be cleared away
            // as an empty folder.
            fs::create_directories(destination / unusable / "inside");
        }
        // What remains is what must be saved, although the run as a whole ends incomplete.
        recordings.erase(unusable);

        StartScanner(false, false);
        ASSERT_EQ(WaitForEnd(record), PortState::Incomplete) << row.what;

        // The file that fails raises no progress event: the counts run to 4/5 without a gap,
        // wherever in the order it stood.
        EXPECT_EQ(Events(), (std::vector<Event>{State(PortState::Collecting, ""), Progress("0/5 (D:)"), Progress("1/5 (D:)"),
                                                Progress("2/5 (D:)"), Progress("3/5 (D:)"), Progress("4/5 (D:)"),
                                                State(PortState::Incomplete, "4/5")}))
            << row.what;
        const Lines lines = log_->Lines();
        EXPECT_TRUE(Contains(lines, L"[1:1] " + wxString::FromUTF8(unusable.string()) + L"を収集できませんでした (" +
                                        row.reason + ")"))
            << row.what << ::testing::PrintToString(lines);
        ASSERT_GE(lines.size(), 2u) << row.what;
        EXPECT_EQ(lines[lines.size() - 2], L"[1:1] ファイル収集を中断しました (4/5)") << row.what;
        EXPECT_EQ(lines.back(), L"[1:1] シンプルモードに遷移させます") << row.what;
        // Back to simple mode without "collected" on its LED.
        EXPECT_EQ(ScsiCommands("cam1"), (Strings{"chk_psw:1", "set_led:1", "reboot:1"})) << row.what;
        EXPECT_EQ(Leds("cam1"), (Strings{"0x31"})) << row.what;
        EXPECT_EQ(SavedRecordings(destination), recordings) << row.what;
        // The file that was not taken must not appear in the manifest.
        EXPECT_EQ(testfiles::ManifestEntries(destination).size(), 4u) << row.what;
        EXPECT_TRUE(testfiles::ManifestsCheck(destination)) << row.what;
        EXPECT_TRUE(PartialFiles(destination).empty()) << row.what;
        // Everything stays on the camera, which went back to simple mode.
        WaitUntilBackInSimpleMode("cam1");
        // All five, the refused one included, as this is a copy.
        EXPECT_EQ(Snapshot(Volume("cam1") / "DCIM").size(), 5u) << row.what;
        Reset();
        // Removes the obstacle and the saved files, which would otherwise change the next row's
        // run.
        fs::remove_all(destination);
    }
}

// A fault between the write and the read-back, against the camera's volume
// in the simulator: the copy of the second recording changes on its way to
// the disk.
class CorruptSecondCopy : public CopyObserver {
public:
    void Flushed(const fs::path& partial) override
    {
        // Compares with the temporary name that belongs to A0002, so the copies of the other
        // recordings pass untouched.
        if (partial.filename() != PartialPathFor("A0002.MP4").filename())
            return;
        std::string content = testfiles::Read(partial);
        // Flips one bit in the middle. The size stays the same, so only a comparison of the
        // contents can notice it.
        content[content.size() / 2] ^= 0x20;
        testfiles::Write(partial, content);
        // Written out again, so that the altered bytes are on the disk before the copy is read
        // back.
        platform::SyncFile(partial, ec);
        // Kept for the test, which needs the digest of exactly these bytes for the expected log
        // line.
        on_disk = content;
    }
    std::string on_disk;
    std::error_code ec;
};

TEST_F(CollectionTest, CopyThatChangedOnTheWayToTheDiskIsCaughtAndTheCameraKeepsIt)
{
    SmallDisk disk("64m");  // a move between file systems copies
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a second file system here";
    save_root_ = disk.path() / "save";
    // Both modes, because the outcome on the camera differs: a copy leaves everything there, a
    // move only the recording that failed.
    for (const bool move : {false, true}) {
        const Json camera = MscCamera("cam1", 1, "10001", "U00001", Recordings(3, 300000));
        Load(World({camera}));
        const auto recordings = GeneratedRecordings(camera);
        const sim::Bytes second = sim::GeneratedContent("SNcam1/DCIM/100MEDIA/A0002.MP4", 300002);
        const fs::path destination = Destination("10001", "U00001");
        fs::create_directories(destination / "100MEDIA");
        // Made afresh for each pass and declared outside the inner block, so it outlives the
        // collection that calls it and on_disk can still be read afterwards.
        CorruptSecondCopy corrupt;

        long long handled = 0;
        {
            // Runs the collection directly, without record, scanner or thread, which lets the test
            // hand in its observer. The block ends the collection's life before the destination is
            // examined.
            VerifiedCollection collection("[1:1] ", Volume("cam1") / "DCIM" / "", destination, move,
                                          SameNamePolicy::Skip, {.observer = &corrupt});
            std::vector<fs::path> files;
            ASSERT_TRUE(ListRecordings(Volume("cam1") / "DCIM" / "", files));
            const CollectionSummary summary = collection.Run(files, [&] { ++handled; }, [] { return false; });
            // The mismatch must be the only cause given.
            EXPECT_EQ(IncompleteRunCauses(summary, true, false),
                      std::vector<wxString>{L"保存先のファイルがカメラのファイルと一致しませんでした"});
        }

        // Two of three: the callback is not run for the recording whose copy did not match.
        EXPECT_EQ(handled, 2) << move;
        // The line names the digest of the camera's file first and that of the altered copy
        // second.
        const wxString mismatch = wxString(L"[1:1] 100MEDIA/A0002.MP4のハッシュ値が一致しません (カメラ ") +
                                  Sha256Hex(std::string(second.begin(), second.end())) + L", 保存先 " +
                                  Sha256Hex(corrupt.on_disk) + ")";
        EXPECT_TRUE(Contains(log_->Lines(), mismatch))
            << ::testing::PrintToString(log_->Lines());
        auto expected_saved = recordings;
        expected_saved.erase("100MEDIA/A0002.MP4");
        EXPECT_EQ(SavedRecordings(destination), expected_saved) << move;
        EXPECT_EQ(testfiles::ManifestEntries(destination).size(), 2u) << move;
        EXPECT_TRUE(testfiles::ManifestsCheck(destination)) << move;
        EXPECT_TRUE(PartialFiles(destination).empty()) << move;
        std::map<fs::path, std::string> left = recordings;
        // The two recordings whose copies matched have left the camera; the third is there as the
        // only whole one.
        if (move)
            left = {{"100MEDIA/A0002.MP4", recordings.at("100MEDIA/A0002.MP4")}};
        EXPECT_EQ(Snapshot(Volume("cam1") / "DCIM"), left) << move;
        Reset();
        // The second pass must start with an empty destination, as Skip would find the first
        // pass's recordings saved already.
        fs::remove_all(save_root_);
    }
}

TEST_F(CollectionTest, StopRequestEndsAfterTheFileInHand)
{
    // Asks the run to stop when the first copy has reached the disk: that
    // file is still taken, no other.
    struct StopAtFirstFlush final : CopyObserver {
        std::mutex mutex;  // the run's checkers flush side by side
        std::shared_ptr<CollectionRun> run;
        void Flushed(const fs::path&) override
        {
            std::lock_guard lock(mutex);
            if (run)
                std::exchange(run, nullptr)->RequestStop();
        }
    };
    struct Row {
        int files;
        PortState state;
        wxString text;
        Strings leds;
        bool rebooted;
    };
    const Row rows[] = {
        {10, PortState::Stopped, "1/10", {"0x31"}, false},        // files left
        {1, PortState::ToSimple, "1/1", {"0x31", "0x30"}, true},  // during the last file
    };
    for (const Row& row : rows) {
        Load(World({MscCamera("cam1", 1, "10001", "U00001", Recordings(row.files, 20000))}));
        StopAtFirstFlush stop;
        PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001", true, true, &stop);
        stop.run = Collection(record);

        StartScanner(false, false);
        EXPECT_EQ(WaitForEnd(record), row.state);

        EXPECT_EQ(Events().back(), State(row.state, row.text));
        EXPECT_EQ(Leds("cam1"), row.leds);
        EXPECT_EQ(Contains(ScsiCommands("cam1"), "reboot:1"), row.rebooted);
        EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")).size(), 1u);
        Reset();
        fs::remove_all(Destination("10001", "U00001"));
    }
}

// A run asked to stop before it began (its camera was taken out while the
// engine had not started it yet) has nothing in hand: it says nothing to
// whatever is under the letter and takes nothing.
TEST_F(CollectionTest, RunStoppedBeforeItBeganTouchesNothing)
{
    Load(World({MscCamera("cam1", 1, "10001", "U00001", Recordings(3, 20000))}));
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
    const std::shared_ptr<CollectionRun> run = Collection(record);
    run->RequestStop();

    StartScanner(false, false);
    ASSERT_TRUE(simtest::WaitFor([&] { return Order(record).has_value() && run->Ended(); }));
    EXPECT_TRUE(ScsiCommands("cam1").empty());
    EXPECT_TRUE(SavedRecordings(Destination("10001", "U00001")).empty());
    EXPECT_EQ(StateOf(record), PortState::CollectStart);
}

TEST_F(CollectionTest, CameraLeavingMidRunStopsItAfterTheFileInHand)
{
    if (!simtest::Daemon::Get().CanThrottle())
        GTEST_SKIP() << "the simulator cannot slow reads down here";
    Json camera = MscCamera("cam1", 1, "10001", "U00001", Recordings(10, 100000));
    camera["faults"] = {{"read_rate", 1000000}};  // 0.1 s per file
    Load(World({camera}));
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");

    StartScanner(false, false);
    ASSERT_TRUE(simtest::WaitFor([&] { return Events().size() >= 4; }));  // 21, 0/10, 1/10, 2/10
    // The camera's record goes: its run is asked to stop and ends after the
    // file in hand; what it says after the record went reaches nobody.
    RemoveRecord(record);

    const Lines lines = log_->Lines();
    const auto ended = std::find_if(lines.begin(), lines.end(), [](const wxString& line) {
        return line.StartsWith(L"[1:1] ファイル収集を中断しました (");
    });
    ASSERT_NE(ended, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_NE(*ended, L"[1:1] ファイル収集を中断しました (10/10)");
    const std::vector<Event> events = Events();
    EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                             [](const Event& e) { return e.id == ID_PORT_STATE && e.state == PortState::Stopped; }));
    EXPECT_EQ(Leds("cam1"), (Strings{"0x31"}));
    EXPECT_FALSE(Contains(ScsiCommands("cam1"), "reboot:1"));
}

// A clock that lets every pause pass at once and runs a step of the test
// at the n-th one.
class StepClock final : public WallClock {
public:
    StepClock(int at, std::function<void()> step) : at_(at), step_(std::move(step)) {}
    // The time of day stays real; only the pauses are shortened.
    std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
    void Wait(std::chrono::milliseconds) override
    {
        // Counts from 1 and compares for equality, so the step runs once, in the thread that asked
        // for that pause, and later pauses do nothing.
        if (++count_ == at_)
            step_();
    }

private:
    int at_;
    std::function<void()> step_;
    std::atomic<int> count_{0};
};

// The camera is taken out after its LED went on (the second command's
// closing pause): the run cannot list its recordings and ends incomplete,
// says that the camera left, and sends nothing after it: there is no drive
// to send the camera back through.
TEST_F(CollectionTest, CameraTakenOutBeforeTheListIsNotSentBack)
{
    Load(World({MscCamera("cam1", 1, "10001", "U00001", Json::array())}));
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
    StepClock clock(2, [] { simtest::Daemon::Get().Tool("unplug cam1"); });
    DelegatingClock::Scope use(clock_, clock);

    StartScanner(false, false);
    ASSERT_EQ(WaitForEnd(record), PortState::Incomplete);
    EXPECT_EQ(ScsiCommands("cam1"), (Strings{"chk_psw:1", "set_led:1"}));
    const Lines lines = log_->Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], L"[1:1] カメラ切断(ファイル収集中)");
    EXPECT_EQ(lines.back(), L"[1:1] ファイル収集を中断しました (0/0)");
}

// A run that ends incomplete says why, where the collection can tell, in
// the line before "ファイル収集を中断しました".
TEST_F(CollectionTest, IncompleteRunSaysWhy)
{
    enum class Fault { CameraTakenOut, SaveDiskFull, SaveDiskReadOnly, FileWhereAFolderGoes, DcimNotAFolder };
    struct Row {
        Fault fault;
        wxString cause;
    };
    const Row rows[] = {
        {Fault::CameraTakenOut, L"[1:1] カメラ切断(ファイル収集中)"},
        {Fault::SaveDiskFull, L"[1:1] 保存先の空き容量が足りません"},
        {Fault::SaveDiskReadOnly, L"[1:1] 保存先が読み取り専用のため書き込めません"},
        {Fault::FileWhereAFolderGoes, L"[1:1] 保存先のフォルダを作成できませんでした"},
        {Fault::DcimNotAFolder, L"[1:1] カメラのファイルを読み取れませんでした"},
    };
    const fs::path usual_save_root = save_root_;
    for (const Row& row : rows) {
        std::optional<SmallDisk> disk;
        if (row.fault == Fault::SaveDiskFull || row.fault == Fault::SaveDiskReadOnly) {
            disk.emplace(row.fault == Fault::SaveDiskFull ? "1m" : "8m");
            if (!disk->Mounted())
                continue;  // cannot mount a small file system here
            save_root_ = disk->path() / "save";
        }
        const int count = row.fault == Fault::SaveDiskFull ? 4 : 6;
        const std::uint64_t size = row.fault == Fault::SaveDiskFull ? 180000 : 150000;
        Load(World({MscCamera("cam1", 1, "10001", "U00001", Recordings(count, size))}));
        if (row.fault == Fault::SaveDiskFull) {
            // Other files of the recordings' names and sizes are there: the
            // run fits as far as can be told beforehand, but each recording
            // goes beside its namesake, and the disk fills.
            for (int i = 1; i <= count; ++i)
                testfiles::Write(Destination("10001", "U00001") / "100MEDIA" / wxString::Format("A%04d.MP4", i).utf8_string(),
                                 std::string(size + static_cast<std::uint64_t>(i), 'x'));
        }
        if (row.fault == Fault::SaveDiskReadOnly) {
            // Its folders made when the disk could still be written.
            fs::create_directories(Destination("10001", "U00001") / "100MEDIA");
            ASSERT_TRUE(disk->Remount("ro"));
        }
        if (row.fault == Fault::DcimNotAFolder) {
            const fs::path dcim = Volume("cam1") / "DCIM";
            fs::remove_all(dcim);
            std::ofstream(dcim) << "not a folder";
        }
        PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
        if (row.fault == Fault::FileWhereAFolderGoes)
            testfiles::Write(Destination("10001", "U00001") / "100MEDIA", "a file");
        // Taken out once its LED went on, before its files are listed.
        std::optional<StepClock> clock;
        std::optional<DelegatingClock::Scope> use;
        if (row.fault == Fault::CameraTakenOut) {
            clock.emplace(2, [] { simtest::Daemon::Get().Tool("unplug cam1"); });
            use.emplace(clock_, *clock);
        }

        StartScanner(false, row.fault == Fault::SaveDiskFull);
        ASSERT_EQ(WaitForEnd(record), PortState::Incomplete) << row.cause;
        const Lines lines = log_->Lines();
        const auto ended = std::find_if(lines.begin(), lines.end(), [](const wxString& line) {
            return line.StartsWith(L"[1:1] ファイル収集を中断しました");
        });
        ASSERT_NE(ended, lines.end()) << row.cause;
        ASSERT_NE(ended, lines.begin()) << row.cause;
        EXPECT_EQ(*(ended - 1), row.cause) << ::testing::PrintToString(lines);
        Reset();
        use.reset();
        clock.reset();
        save_root_ = usual_save_root;
        fs::remove_all(save_root_);
    }
}

TEST_F(CollectionTest, CameraVanishingLosesNothingAndSkipCompletesTheSetLater)
{
    SmallDisk disk("64m");  // moves between file systems copy, then delete
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a second file system here";
    if (!simtest::Daemon::Get().CanThrottle())
        GTEST_SKIP() << "the simulator cannot slow reads down here";
    save_root_ = disk.path() / "save";
    fs::create_directories(save_root_);
    Json camera = MscCamera("cam1", 1, "10001", "U00001", Recordings(8, 200000));
    camera["faults"] = {{"vanish", {{"files", 3}}}, {"read_rate", 4000000}};  // 50 ms per file
    Load(World({camera}));
    const auto recordings = GeneratedRecordings(camera);  // reading them would count as taking them
    PortRecord* first = AddRecord(1, PortState::Msc, "10001", "U00001");
    const fs::path destination = Destination("10001", "U00001");

    StartScanner(true, true);
    ASSERT_EQ(WaitForEnd(first), PortState::Incomplete)
        << ::testing::PrintToString(Events()) << simtest::Daemon::Get().Camera("cam1")["commands"].dump();
    ASSERT_TRUE(simtest::WaitFor([&] { return Letter("cam1") == 0; }));  // gone, its volume put away
    ExpectNothingLost(recordings, destination, Volume("cam1") / "DCIM");
    EXPECT_LT(SavedRecordings(destination).size(), recordings.size());
    // The file in hand went with the camera, and the run says so.
    const Lines lines = log_->Lines();
    for (const wxString& line : lines)
        EXPECT_EQ(line.Find(L"読み取り中に変更されました"), wxNOT_FOUND) << line;
    const auto ended = std::find_if(lines.begin(), lines.end(), [](const wxString& line) {
        return line.StartsWith(L"[1:1] ファイル収集を中断しました");
    });
    ASSERT_NE(ended, lines.end());
    ASSERT_NE(ended, lines.begin());
    EXPECT_EQ(*(ended - 1), L"[1:1] カメラ切断(ファイル収集中)") << ::testing::PrintToString(lines);
    // The counts are what the manifest lists, and no recording it lists is
    // logged as not collected (also one whose deletion the camera's leaving
    // cut off); the report's table lists the same.
    const auto listed = testfiles::ManifestEntries(destination);
    const long long listed_count = static_cast<long long>(listed.size());
    EXPECT_EQ(*ended, wxString::Format(L"[1:1] ファイル収集を中断しました (%lld/8)", listed_count));
    std::vector<Event> progress;
    for (const Event& event : Events())
        if (event.id == ID_SAVE_PROGRESS)
            progress.push_back(event);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().text, wxString::Format("%lld/8 (%c:)", listed_count, Order(first)->drive));
    for (const wxString& line : lines) {
        const int at = line.Find(L"を収集できませんでした");
        if (at != wxNOT_FOUND) {
            EXPECT_FALSE(listed.count(fs::path(line.Mid(6, at - 6).utf8_string()))) << line;
        }
    }
    std::vector<fs::path> reports = testfiles::RunReports(destination);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(testfiles::ReportTableEntries(reports.at(0)), listed);

    RemoveRecord(first);
    ASSERT_EQ(simtest::Daemon::Get().Tool("clear cam1"), 0);
    Replug("cam1");
    PortRecord* second = AddRecord(1, PortState::Msc, "10001", "U00001");
    ASSERT_EQ(WaitForEnd(second), PortState::ToSimple);
    WaitUntilBackInSimpleMode("cam1");
    EXPECT_EQ(SavedRecordings(destination), recordings);
    ExpectEverySavedFileListed(destination);
    // A recording saved already (its deletion cut off by the camera
    // leaving) is found saved and goes from the camera too.
    EXPECT_TRUE(Snapshot(Volume("cam1") / "DCIM").empty());
    EXPECT_TRUE(PartialFiles(destination).empty());
}

// A collection that begins while the save folder is gone waits for it: the
// port says why, nothing is made in its place, and the run goes on once it
// is back.
TEST_F(CollectionTest, CollectionWaitsWhileTheSaveFolderIsGone)
{
    Timing().destination_wait_period = std::chrono::milliseconds(50);
    Load(World({MscCamera("cam1", 1, "10001", "U00001", Recordings(2, 50000))}));
    const auto recordings = Snapshot(Volume("cam1") / "DCIM");
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
    ports_.save_root = std::make_shared<SaveRootWatch>(save_root_);
    const fs::path away = save_root_.string() + ".away";
    fs::rename(save_root_, away);
    ASSERT_FALSE(ports_.save_root->LookNow());

    StartScanner(true, true);
    ASSERT_TRUE(simtest::WaitFor([&] { return StateOf(record) == PortState::WaitDestination; }));
    std::this_thread::sleep_for(6 * Timing().destination_wait_period);
    const wxString missing = wxString::Format(L"[1:1] 保存先が見つかりません (%s)", PathText(save_root_));
    const Lines lines = log_->Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), missing), 1) << ::testing::PrintToString(lines);
    EXPECT_FALSE(fs::exists(save_root_));
    EXPECT_EQ(Snapshot(Volume("cam1") / "DCIM"), recordings);

    fs::rename(away, save_root_);
    ASSERT_TRUE(ports_.save_root->LookNow());
    ASSERT_EQ(WaitForEnd(record), PortState::ToSimple);
    EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), recordings);
    const std::vector<PortState> shown = [&] {
        std::vector<PortState> states;
        for (const auto& e : Events())
            if (e.id == ID_PORT_STATE)
                states.push_back(e.state);
        return states;
    }();
    EXPECT_EQ(shown, (std::vector<PortState>{PortState::Collecting, PortState::WaitDestination,
                                             PortState::Collecting, PortState::ToSimple}));
}

// A run whose recordings do not fit in the destination's free space does not
// begin: nothing is copied, the port says why with both sizes, and once
// there is room the run is taken up (the camera is not docked again).
TEST_F(CollectionTest, RunThatDoesNotFitWaitsUntilThereIsRoom)
{
    Timing().destination_wait_period = std::chrono::milliseconds(50);
    SmallDisk disk("512k");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here";
    save_root_ = disk.path() / "save";
    fs::create_directories(save_root_);
    Load(World({MscCamera("cam1", 1, "10001", "U00001", Recordings(6, 150000))}));
    const auto recordings = Snapshot(Volume("cam1") / "DCIM");
    PortRecord* record = AddRecord(1, PortState::Msc, "10001", "U00001");
    const fs::path destination = Destination("10001", "U00001");

    StartScanner(true, true);
    ASSERT_TRUE(simtest::WaitFor([&] { return StateOf(record) == PortState::WaitDestination; }));
    const auto waiting = [&] {
        Lines lines;
        for (const wxString& line : log_->Lines())
            if (line.StartsWith(L"[1:1] 保存先の空き容量が足りません"))
                lines.push_back(line);
        return lines;
    };
    ASSERT_EQ(waiting().size(), 1u) << ::testing::PrintToString(log_->Lines());
    // Six recordings of 150 KB, each on whole clusters of 128 KB, and a
    // reserve of 1 MB; the small disk's room.
    EXPECT_TRUE(waiting()[0].StartsWith(L"[1:1] 保存先の空き容量が足りません (必要 2.5 MB, 空き 0.")) << waiting()[0];
    EXPECT_TRUE(waiting()[0].EndsWith(L" MB)")) << waiting()[0];
    EXPECT_TRUE(SavedRecordings(destination).empty());
    EXPECT_EQ(Snapshot(Volume("cam1") / "DCIM"), recordings);
    EXPECT_EQ(Events().back().state, PortState::WaitDestination);
    // It keeps looking, and says so once.
    std::this_thread::sleep_for(6 * Timing().destination_wait_period);
    EXPECT_EQ(waiting().size(), 1u);
    EXPECT_EQ(StateOf(record), PortState::WaitDestination);

    ASSERT_TRUE(disk.Resize("8m"));
    ASSERT_EQ(WaitForEnd(record), PortState::ToSimple);
    WaitUntilBackInSimpleMode("cam1");
    EXPECT_EQ(SavedRecordings(destination), recordings);
    ExpectEverySavedFileListed(destination);
    EXPECT_TRUE(Snapshot(Volume("cam1") / "DCIM").empty());
}

}  // namespace
}  // namespace coltest
