// One recording through the verified copier, mostly on one file system (so
// a move is a rename): which name it gets beside an existing file, what
// stays on the camera, what the manifest lists, what the copy keeps of the
// recording's attributes, and a copy that differs on the disk.

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stop_token>

#include <gtest/gtest.h>

#include "Files.h"
#include "collection/RunManifest.h"
#include "collection/VerifiedCopier.h"
#include "tests/support/TempFolder.h"
#ifndef _WIN32
#include "tests/support/SmallDisk.h"
#else
struct SmallDisk {};
#endif

namespace fs = std::filesystem;

namespace {

using testfiles::FilesBelow;
using testfiles::ManifestsCheck;
using testfiles::Read;
using testfiles::Write;

const std::string kRecording = "new recording";

FileReport CopyOne(const fs::path& root, const fs::path& dest, const fs::path& file, bool move, SameNamePolicy policy,
                   RunManifest& manifest, CopierOptions options = {})
{
    VerifiedCopier copier(root, dest, move, policy, manifest, options);
    StagedFile staged = copier.Stage(file);
    copier.Check(staged);
    return copier.Finish(std::move(staged));
}

Sha256Digest DigestOf(const std::string& text)
{
    Sha256 hash;
    hash.Update(std::as_bytes(std::span(text)));
    return hash.Finish();
}

void MakeReadOnly(const fs::path& file)
{
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool IsReadOnly(const fs::path& file)
{
    const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (fs::status(file).permissions() & write) == fs::perms::none;
}

TEST(VerifiedCopier, ExistingFileIsTheSameRecordingOrKeptBesideTheNewOne)
{
    using Kind = FileReport::Kind;
    struct Row {
        const char* what;
        bool move;
        SameNamePolicy policy;
        std::map<fs::path, std::string> existing;  // below the destination
        Kind kind;
        fs::path saved_as;
        bool camera_file_left;
        const char* replaced = nullptr;  // the recording an overwrite replaced
        bool existing_read_only = false;
    };
    const auto skip = SameNamePolicy::Skip;
    const auto overwrite = SameNamePolicy::Overwrite;
    const fs::path name = "100MEDIA/A0001.MP4";
    const fs::path second = "100MEDIA/A0001 (2).MP4";
    const Row rows[] = {
        {"copy, nothing there", false, skip, {}, Kind::Collected, name, true},
        {"copy, same recording there", false, skip, {{name, kRecording}}, Kind::AlreadyCollected, name, true},
        {"copy, other size there", false, skip, {{name, "OLD"}}, Kind::Collected, second, true},
        {"copy, same size other bytes", false, skip, {{name, "NEW RECORDING"}}, Kind::Collected, second, true},
        {"copy, numbered name holds it", false, skip, {{name, "OLD"}, {second, kRecording}}, Kind::AlreadyCollected,
         second, true},
        {"copy over another", false, overwrite, {{name, "OLD"}}, Kind::Collected, name, true, "OLD"},
        {"copy over the same recording", false, overwrite, {{name, kRecording}}, Kind::AlreadyCollected, name, true},
        {"copy over a read-only one", false, overwrite, {{name, "OLD"}}, Kind::Collected, second, true, nullptr,
         true},
        {"move, nothing there", true, skip, {}, Kind::Collected, name, false},
        {"move, same recording there", true, skip, {{name, kRecording}}, Kind::AlreadyCollected, name, false},
        {"move, other recording there", true, skip, {{name, "OLD"}}, Kind::Collected, second, false},
        {"move over another", true, overwrite, {{name, "OLD"}}, Kind::Collected, name, false, "OLD"},
        {"move over the same recording", true, overwrite, {{name, kRecording}}, Kind::AlreadyCollected, name, false},
    };
    for (const Row& row : rows) {
        TempFolder temp;
        const fs::path root = temp.path() / "volume" / "DCIM" / "";
        const fs::path dest = temp.path() / "save";
        const fs::path source = root / name;
        Write(source, kRecording);
        fs::create_directories(dest / "100MEDIA");  // the run reproduces the folders first
        for (const auto& [file, text] : row.existing) {
            Write(dest / file, text);
            if (row.existing_read_only)
                MakeReadOnly(dest / file);
        }
        RunManifest manifest(dest, wxDateTime(2, wxDateTime::Jan, 2024, 3, 4, 5));

        const FileReport report = CopyOne(root, dest, source, row.move, row.policy, manifest);

        EXPECT_EQ(report.kind, row.kind) << row.what << ": " << static_cast<int>(report.why) << " " << report.ec.message();
        EXPECT_EQ(report.saved_as, row.saved_as) << row.what;
        EXPECT_EQ(report.relative, name) << row.what;
        EXPECT_EQ(Read(dest / row.saved_as), kRecording) << row.what;
        for (const auto& [file, text] : row.existing) {
            if (file != row.saved_as) {
                EXPECT_EQ(Read(dest / file), text) << row.what << ": " << file;
            }
        }
        ASSERT_EQ(report.replaced.has_value(), row.replaced != nullptr) << row.what;
        if (row.replaced) {
            EXPECT_EQ(*report.replaced, DigestOf(row.replaced)) << row.what;
        }
        EXPECT_EQ(fs::exists(source), row.camera_file_left) << row.what;
        EXPECT_EQ(Read(manifest.Path()), ManifestLine(row.saved_as, report.camera)) << row.what;
        EXPECT_EQ(manifest.Path().filename(), "20240102-030405.sha256") << row.what;
        EXPECT_TRUE(ManifestsCheck(dest)) << row.what;
        // The recordings and the manifest: no temporary file left.
        std::set<fs::path> expected = {row.saved_as, manifest.Path().filename()};
        for (const auto& [file, text] : row.existing)
            expected.insert(file);
        EXPECT_EQ(FilesBelow(dest), std::vector<fs::path>(expected.begin(), expected.end())) << row.what;
    }
}

// A recording named like an earlier run's manifest or report never
// replaces it, not even when overwriting: it is collected beside it.
TEST(VerifiedCopier, EarlierRunsFilesAreNeverOverwritten)
{
    for (const char* name : {"20250301-101500.sha256", "20250301-101500.html", "20250301-101500 (2).csv"}) {
        TempFolder temp;
        const fs::path root = temp.path() / "volume" / "DCIM" / "";
        const fs::path dest = temp.path() / "save";
        Write(root / name, kRecording);
        Write(dest / name, "an earlier run's file");
        RunManifest manifest(dest, wxDateTime(2, wxDateTime::Jan, 2024, 3, 4, 5));

        const FileReport report = CopyOne(root, dest, root / name, false, SameNamePolicy::Overwrite, manifest);

        EXPECT_EQ(report.kind, FileReport::Kind::Collected) << name;
        EXPECT_EQ(report.saved_as, NumberedName(name, 2)) << name;
        EXPECT_EQ(Read(dest / name), "an earlier run's file") << name;
        EXPECT_EQ(Read(dest / report.saved_as), kRecording) << name;
    }
}

// Folders for a camera's volume: on the temporary folder's file system (a
// move is a rename there) and, where one can be had, on another (a move
// copies, then deletes).
struct Volume {
    const char* what;
    fs::path folder;
};

std::vector<Volume> Volumes(const TempFolder& temp, std::optional<SmallDisk>& disk)
{
    std::vector<Volume> volumes = {{"one file system", temp.path() / "volume"}};
#ifndef _WIN32
    disk.emplace("16m");
    if (disk->Mounted())
        volumes.push_back({"two file systems", disk->path() / "volume"});
#else
    (void)disk;
#endif
    return volumes;
}

// What the system's own copy of a file keeps: the modification time and the
// read-only attribute; a move also takes a read-only file off the camera.
TEST(VerifiedCopier, CopyKeepsTheRecordingsTimeAndReadOnlyAttribute)
{
    TempFolder temp;
    std::optional<SmallDisk> disk;
    const fs::file_time_type recorded = fs::last_write_time(temp.path()) - std::chrono::hours(24 * 400);
    for (const Volume& volume : Volumes(temp, disk)) {
        for (const bool move : {false, true}) {
            for (const bool read_only : {false, true}) {
                const std::string what = std::string(volume.what) + (move ? ", move" : ", copy") +
                                         (read_only ? ", read-only" : "");
                const fs::path root = volume.folder / "DCIM" / "";
                const fs::path dest = temp.path() / "save";
                const fs::path source = root / "100MEDIA" / "A0001.MP4";
                Write(source, kRecording);
                fs::last_write_time(source, recorded);
                if (read_only)
                    MakeReadOnly(source);
                fs::create_directories(dest / "100MEDIA");
                RunManifest manifest(dest, wxDateTime::Now());

                const FileReport report = CopyOne(root, dest, source, move, SameNamePolicy::Skip, manifest);

                ASSERT_EQ(report.kind, FileReport::Kind::Collected) << what << ": " << report.ec.message();
                const fs::path copy = dest / "100MEDIA" / "A0001.MP4";
                EXPECT_EQ(Read(copy), kRecording) << what;
                EXPECT_EQ(fs::last_write_time(copy), recorded) << what;
                EXPECT_EQ(IsReadOnly(copy), read_only) << what;
                EXPECT_EQ(fs::exists(source), !move) << what;
                if (!move) {
                    EXPECT_EQ(IsReadOnly(source), read_only) << what;
                }
                for (const fs::path& file : {copy, source})
                    if (fs::exists(file))
                        fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
                fs::remove_all(dest);
                fs::remove_all(volume.folder);
            }
        }
    }
}

// A move takes the camera's file off only when it is still the file that
// was read: one that grew after it was read and hashed stays whole on the
// camera.
TEST(VerifiedCopier, MoveKeepsACameraFileThatChangedAfterItWasRead)
{
    TempFolder temp;
    std::optional<SmallDisk> disk;
    for (const Volume& volume : Volumes(temp, disk)) {
        const fs::path root = volume.folder / "DCIM" / "";
        const fs::path dest = temp.path() / "save";
        const fs::path source = root / "A0001.MP4";
        Write(source, kRecording);
        fs::create_directories(dest);
        RunManifest manifest(dest, wxDateTime::Now());
        VerifiedCopier copier(root, dest, true, SameNamePolicy::Skip, manifest);

        StagedFile staged = copier.Stage(source);
        std::ofstream(source, std::ios::binary | std::ios::app) << " and more";
        copier.Check(staged);
        const FileReport report = copier.Finish(std::move(staged));

        EXPECT_FALSE(report.ends_run) << volume.what;
        EXPECT_EQ(Read(source), kRecording + " and more") << volume.what;
        if (report.why == NotCollected::ChangedSinceRead) {
            // Copied before the change: the copy holds what was read, and is
            // listed as such: collected, and the camera keeps its file.
            EXPECT_EQ(report.kind, FileReport::Kind::Collected) << volume.what;
            EXPECT_EQ(Read(dest / "A0001.MP4"), kRecording) << volume.what;
            EXPECT_TRUE(ManifestsCheck(dest)) << volume.what;
        } else {
            // Renamed: the change shows before the rename.
            EXPECT_EQ(report.kind, FileReport::Kind::NotCollected) << volume.what;
            EXPECT_EQ(report.why, NotCollected::Changed) << volume.what;
            EXPECT_FALSE(fs::exists(dest / "A0001.MP4")) << volume.what;
        }
        fs::remove_all(dest);
        fs::remove_all(volume.folder);
    }
}

// A camera that leaves between a recording's manifest line and the deletion
// of its file takes that file with it: the recording stays collected (in
// place, listed), the report says why the camera keeps it, and the run ends
// there. The deletion is due after a copy to another file system, and after
// a recording found there already.
TEST(VerifiedCopier, CameraLeavingBeforeTheDeletionLeavesTheRecordingCollected)
{
    TempFolder temp;
    std::optional<SmallDisk> disk;
    for (const Volume& volume : Volumes(temp, disk)) {
        for (const bool already_there : {false, true}) {
            const std::string what = std::string(volume.what) + (already_there ? ", already there" : "");
            const fs::path root = volume.folder / "DCIM" / "";
            const fs::path dest = temp.path() / "save";
            const fs::path source = root / "100MEDIA" / "REC0003.MP4";
            Write(source, kRecording);
            fs::create_directories(dest / "100MEDIA");
            if (already_there)
                Write(dest / "100MEDIA" / "REC0003.MP4", kRecording);
            RunManifest manifest(dest, wxDateTime::Now());
            // The camera's volume goes once the file's line is in the manifest.
            const fs::path gone = volume.folder.string() + "-gone";
            struct Leave : CopyObserver {
                fs::path volume, gone;
                void Flushed(const fs::path&) override {}
                void Listed(const fs::path&) override { fs::rename(volume, gone); }
            } leave;
            leave.volume = volume.folder;
            leave.gone = gone;
            VerifiedCopier copier(root, dest, true, SameNamePolicy::Skip, manifest, {.observer = &leave});
            StagedFile staged = copier.Stage(source);
            copier.Check(staged);
            if (staged.by_rename && !already_there) {
                // The rename takes the camera's file itself: nothing to delete.
                fs::remove_all(dest);
                fs::remove_all(volume.folder);
                continue;
            }

            const FileReport report = copier.Finish(std::move(staged));

            EXPECT_TRUE(report.Listed()) << what;
            EXPECT_EQ(report.kind, already_there ? FileReport::Kind::AlreadyCollected : FileReport::Kind::Collected)
                << what;
            EXPECT_EQ(report.why, NotCollected::CameraGone) << what;
            EXPECT_TRUE(report.ends_run) << what;
            EXPECT_EQ(report.saved_as, fs::path("100MEDIA/REC0003.MP4")) << what;
            EXPECT_EQ(Read(dest / "100MEDIA" / "REC0003.MP4"), kRecording) << what;
            EXPECT_EQ(Read(manifest.Path()), ManifestLine("100MEDIA/REC0003.MP4", DigestOf(kRecording))) << what;
            EXPECT_EQ(Read(gone / "DCIM" / "100MEDIA" / "REC0003.MP4"), kRecording) << what;
            fs::remove_all(dest);
            fs::remove_all(gone);
        }
    }
}

// The temporary name has the same length for every recording: a name that
// the destination can hold is collected, however long.
TEST(VerifiedCopier, LongestNamesAreCollected)
{
    TempFolder temp;
    const fs::path root = temp.path() / "volume" / "DCIM" / "";
    const fs::path dest = temp.path() / "save";
    const fs::path name = std::string(246, 'L') + ".MP4";
    Write(root / name, kRecording);
    fs::create_directories(dest);
    RunManifest manifest(dest, wxDateTime::Now());

    const FileReport report = CopyOne(root, dest, root / name, false, SameNamePolicy::Skip, manifest);

    EXPECT_EQ(report.kind, FileReport::Kind::Collected) << report.ec.message();
    EXPECT_EQ(Read(dest / name), kRecording);
    EXPECT_EQ(PartialPathFor(dest / name).filename().string().size(), PartialPathFor(dest / "A.MP4").filename().string().size());
    EXPECT_TRUE(ManifestsCheck(dest));
}

// A name the destination refuses (here: the whole path past the system's
// limit, where the temporary name still fits) is not collected, for that
// reason alone: the run goes on, the camera keeps the recording and nothing
// is left at the destination.
TEST(VerifiedCopier, NameTheDestinationRefusesIsSkippedWithItsReason)
{
#ifdef _WIN32
    GTEST_SKIP() << "paths of any length reach the system in their long form";
#else
    TempFolder temp;
    const fs::path root = temp.path() / "volume" / "DCIM" / "";
    fs::path dest = temp.path() / "save";
    const std::size_t limit = 4095;  // PATH_MAX less its terminator
    while (dest.native().size() + 201 < limit - 100)
        dest /= std::string(200, 'd');
    dest /= std::string(limit - 60 - dest.native().size() - 1, 'e');
    const fs::path name = std::string(100, 'N') + ".MP4";
    Write(root / name, kRecording);
    fs::create_directories(dest);
    RunManifest manifest(dest, wxDateTime::Now());

    const FileReport report = CopyOne(root, dest, root / name, true, SameNamePolicy::Skip, manifest);

    EXPECT_EQ(report.kind, FileReport::Kind::NotCollected);
    EXPECT_EQ(report.ec, std::errc::filename_too_long) << report.ec.message();
    EXPECT_FALSE(report.ends_run);
    EXPECT_EQ(Read(root / name), kRecording);
    EXPECT_EQ(FilesBelow(dest), std::vector<fs::path>{});
#endif
}

// A copy that ends while the recording is being read (the run stopped, the
// camera gone) leaves no partial file behind, also where an open file cannot
// be removed.
TEST(VerifiedCopier, CopyEndedWhileReadingLeavesNothingAtTheDestination)
{
    TempFolder temp;
    const fs::path root = temp.path() / "volume" / "DCIM" / "";
    const fs::path dest = temp.path() / "save";
    const fs::path source = root / "A0001.MP4";
    Write(source, kRecording);
    fs::create_directories(dest);
    RunManifest manifest(dest, wxDateTime::Now());
    VerifiedCopier copier(root, dest, false, SameNamePolicy::Skip, manifest, {});
    std::stop_source stop;
    stop.request_stop();

    const StagedFile staged = copier.Stage(source, stop.get_token());

    EXPECT_EQ(staged.why, NotCollected::Canceled);
    EXPECT_EQ(FilesBelow(dest), std::vector<fs::path>{});
    EXPECT_EQ(Read(source), kRecording);
}

// Changes one byte of the copy after it was flushed, as a fault between the
// write and the disk would.
class FlipOneByte : public CopyObserver {
public:
    void Flushed(const fs::path& partial) override
    {
        std::fstream file(partial, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(3);
        const char c = static_cast<char>(file.get());
        file.seekp(3);
        file.put(static_cast<char>(c ^ 0x01));
        ++flipped;
    }
    int flipped = 0;
};

TEST(VerifiedCopier, CopyThatDiffersOnTheDiskTakesNoNameAndIsNotListed)
{
    for (const SameNamePolicy policy : {SameNamePolicy::Skip, SameNamePolicy::Overwrite}) {
        TempFolder temp;
        const fs::path root = temp.path() / "volume" / "DCIM" / "";
        const fs::path dest = temp.path() / "save";
        const fs::path source = root / "A0001.MP4";
        Write(source, kRecording);
        Write(dest / "A0001.MP4", "earlier recording");
        RunManifest manifest(dest, wxDateTime::Now());
        FlipOneByte flip;

        const FileReport report = CopyOne(root, dest, source, false, policy, manifest, {.observer = &flip});

        EXPECT_EQ(flip.flipped, 1);
        EXPECT_EQ(report.kind, FileReport::Kind::NotCollected);
        EXPECT_EQ(report.why, NotCollected::Mismatch);
        EXPECT_FALSE(report.ends_run);
        EXPECT_NE(report.camera, report.on_disk);
        std::string flipped = kRecording;
        flipped[3] ^= 0x01;
        Sha256 hash;
        hash.Update(std::as_bytes(std::span(flipped)));
        EXPECT_EQ(HexText(report.on_disk), HexText(hash.Finish()));
        EXPECT_EQ(FilesBelow(dest), std::vector<fs::path>{"A0001.MP4"});
        EXPECT_EQ(Read(dest / "A0001.MP4"), "earlier recording");
        EXPECT_FALSE(manifest.Created());
        EXPECT_EQ(Read(source), kRecording);
    }
}

}  // namespace
