// The durable file operations on Windows paths: flushing files (read-only
// ones included) and folders, the rename that never replaces, the same-volume
// test, reading a file past the cache, and the collection's copy and move
// built on them.

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "collection/RunManifest.h"
#include "collection/SafeFileOps.h"
#include "collection/VerifiedCopier.h"
#include "platform/DurableFiles.h"
#include "platform/Files.h"
#include "platform/windows/Win32.h"
#include "tests/support/FileText.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

bool ReadOnly(const fs::path& file)
{
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

void MakeReadOnly(const fs::path& file)
{
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), GetFileAttributesW(file.c_str()) | FILE_ATTRIBUTE_READONLY));
}

TEST(WindowsDurableFiles, FlushesFilesAndFoldersAndKeepsReadOnlyFilesReadOnly)
{
    TempFolder temp;
    const fs::path folder = temp.path() / L"保存先";
    const fs::path file = folder / L"録画.MP4";
    Write(file, "recording");
    std::error_code ec;
    EXPECT_TRUE(platform::SyncFile(file, ec)) << ec.message();
    EXPECT_TRUE(platform::SyncFolder(folder, ec)) << ec.message();

    MakeReadOnly(file);
    EXPECT_TRUE(platform::SyncFile(file, ec)) << ec.message();
    EXPECT_TRUE(ReadOnly(file));
    EXPECT_EQ(Read(file), "recording");

    EXPECT_FALSE(platform::SyncFile(folder / L"なし.MP4", ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(platform::SyncFolder(folder / L"なし", ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(platform::SyncFolder(file, ec));
    EXPECT_EQ(ec, std::errc::not_a_directory);
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// DeleteFileW refuses a read-only file; a move takes it off the camera all
// the same once its copy is checked.
TEST(WindowsDurableFiles, RemoveFileTakesReadOnlyFilesToo)
{
    TempFolder temp;
    const fs::path file = temp.path() / L"カメラ" / L"A0001.MP4";
    Write(file, "recording");
    MakeReadOnly(file);
    ASSERT_FALSE(DeleteFileW(file.c_str()));

    std::error_code ec;
    EXPECT_TRUE(platform::RemoveFile(file, ec)) << ec.message();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(platform::RemoveFile(file, ec));
    EXPECT_TRUE(ec);
}

TEST(WindowsDurableFiles, RenameNeverReplacesAndNeverLeavesTheVolume)
{
    TempFolder temp;
    const fs::path from = temp.path() / L"カメラ" / L".A0001.MP4.tesrin-partial";
    const fs::path to = temp.path() / L"カメラ" / L"A0001.MP4";
    Write(from, "new");
    std::error_code ec;
    ASSERT_TRUE(platform::RenameNoReplace(from, to, ec)) << ec.message();
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Read(to), "new");

    Write(from, "newer");
    EXPECT_FALSE(platform::RenameNoReplace(from, to, ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(Read(from), "newer");
    EXPECT_EQ(Read(to), "new");

    EXPECT_FALSE(platform::RenameNoReplace(temp.path() / L"なし", temp.path() / L"x", ec));
    EXPECT_TRUE(ec);
    EXPECT_NE(ec, std::errc::file_exists);
}

TEST(WindowsDurableFiles, SameVolumeForFoldersOfOneDrive)
{
    TempFolder temp;
    fs::create_directories(temp.path() / L"録画" / L"10001");
    fs::create_directories(temp.path() / L"カメラ");
    EXPECT_EQ(platform::SameFileSystem(temp.path() / L"録画" / L"10001", temp.path() / L"カメラ"), true);
    EXPECT_EQ(platform::SameFileSystem(temp.path() / L"なし", temp.path() / L"カメラ"), std::nullopt);
}

// Unbuffered reads ask for whole sectors: a length that is not a multiple of
// one still comes back whole, in order and no longer than the file.
TEST(WindowsDurableFiles, ReadsFromTheDeviceWholeAndStopsWhenAsked)
{
    TempFolder temp;
    const fs::path file = temp.path() / L"録画.MP4";
    std::string content((1 << 20) * 2 + 1234, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 4096);
    Write(file, content);
    std::error_code ec;
    ASSERT_TRUE(platform::SyncFile(file, ec)) << ec.message();

    std::string read;
    ASSERT_TRUE(platform::ReadFromDevice(file, [&](std::span<const std::byte> chunk) {
        read.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    }, ec)) << ec.message();
    EXPECT_TRUE(read == content) << read.size() << " bytes read of " << content.size();

    int chunks = 0;
    EXPECT_FALSE(platform::ReadFromDevice(file, [&](std::span<const std::byte>) { return ++chunks < 2; }, ec));
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(ec, std::errc::operation_canceled);
    EXPECT_FALSE(platform::ReadFromDevice(temp.path() / "missing", [](std::span<const std::byte>) { return true; }, ec));
}

// A read-only recording under Japanese folder names: copied, checked and
// listed with '/' in the manifest, found already collected the second time,
// then moved (a rename on this volume) and deleted from the camera once.
TEST(WindowsVerifiedCopier, ReadOnlyRecordingIsCopiedCheckedAndMovedOnce)
{
    TempFolder temp;
    const fs::path root = temp.path() / L"ボリューム" / L"DCIM";
    const fs::path source = root / L"100MEDIA" / L"A0001.MP4";
    const fs::path dest = temp.path() / L"保存先" / L"10001" / L"U00001";
    Write(source, std::string(100000, 'v'));
    MakeReadOnly(source);
    fs::create_directories(dest / L"100MEDIA");
    RunManifest manifest(dest, wxDateTime(15, wxDateTime::Dec, 2026, 9, 30, 5));

    const auto collect = [&](bool move) {
        VerifiedCopier copier(root, dest, move, SameNamePolicy::Skip, manifest);
        StagedFile staged = copier.Stage(source);
        copier.Check(staged);
        return copier.Finish(std::move(staged));
    };
    FileReport report = collect(false);
    EXPECT_EQ(report.kind, FileReport::Kind::Collected) << report.ec.message();
    EXPECT_EQ(Read(dest / L"100MEDIA" / L"A0001.MP4"), std::string(100000, 'v'));
    EXPECT_FALSE(fs::exists(PartialPathFor(dest / L"100MEDIA" / L"A0001.MP4")));
    report = collect(false);
    EXPECT_EQ(report.kind, FileReport::Kind::AlreadyCollected);
    ASSERT_TRUE(manifest.Created());
    const std::string listed = Read(manifest.Path());
    EXPECT_EQ(manifest.Path().filename(), L"20261215-093005.sha256");
    EXPECT_NE(listed.find("  100MEDIA/A0001.MP4\n"), std::string::npos) << listed;

    // The copy keeps the recording's read-only attribute.
    EXPECT_TRUE(ReadOnly(dest / L"100MEDIA" / L"A0001.MP4"));
    SetFileAttributesW((dest / L"100MEDIA" / L"A0001.MP4").c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(dest / L"100MEDIA" / L"A0001.MP4");
    report = collect(true);
    EXPECT_EQ(report.kind, FileReport::Kind::Collected) << report.ec.message();
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(Read(dest / L"100MEDIA" / L"A0001.MP4"), std::string(100000, 'v'));

    for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
        SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Paths past the system's limit go to the system in their long form: a
// drive path under \\?\, a network path under \\?\UNC\, absolute and
// without "." or "..".
TEST(WindowsLongPaths, LongPathsTakeTheLongForm)
{
    const std::wstring deep = L"\\" + std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b') + L"\\REC.MP4";
    struct Row {
        std::wstring path, system;
    };
    const Row rows[] = {
        {L"C:\\save\\10001\\U00001\\REC.MP4", L"C:\\save\\10001\\U00001\\REC.MP4"},
        {L"C:\\save" + deep, L"\\\\?\\C:\\save" + deep},
        {L"C:\\save\\x\\..\\y" + deep, L"\\\\?\\C:\\save\\y" + deep},
        {L"\\\\server\\share" + deep, L"\\\\?\\UNC\\server\\share" + deep},
        {L"\\\\?\\C:\\save" + deep, L"\\\\?\\C:\\save" + deep},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::SystemPath(row.path).native(), row.system) << fs::path(row.path).string();
}

// A recording collected into a destination 300 characters deep: every
// path past the limit reaches the system's calls in the long form, and the
// recording is there, whole and listed.
TEST(WindowsLongPaths, RecordingIsCollectedIntoADestinationPastThePathLimit)
{
    TempFolder temp;
    const fs::path root = temp.path() / L"カメラ" / L"DCIM" / L"";
    fs::path dest = temp.path();
    while (dest.native().size() < 300)
        dest /= std::wstring(40, L'd');
    dest /= L"10001";
    const fs::path source = root / L"100MEDIA" / L"A0001.MP4";
    Write(source, "recording");
    std::error_code ec;
    ASSERT_TRUE(platform::MakeFolders(dest / L"100MEDIA", ec)) << ec.message();
    std::vector<fs::path> seen;
    std::mutex seen_mutex;
    platform::ObserveSystemPaths([&](const fs::path& path) {
        std::lock_guard lock(seen_mutex);
        seen.push_back(path);
    });
    RunManifest manifest(dest, wxDateTime(15, wxDateTime::Dec, 2026, 9, 30, 5));
    VerifiedCopier copier(root, dest, false, SameNamePolicy::Skip, manifest);
    StagedFile staged = copier.Stage(source);
    copier.Check(staged);
    const FileReport report = copier.Finish(std::move(staged));
    platform::ObserveSystemPaths({});

    EXPECT_EQ(report.kind, FileReport::Kind::Collected) << static_cast<int>(report.why) << " " << report.ec.message();
    const fs::path copy = dest / L"100MEDIA" / L"A0001.MP4";
    EXPECT_EQ(platform::Examine(copy, ec).size, 9u);
    EXPECT_GT(copy.native().size(), 300u);
    std::size_t long_ones = 0;
    for (const fs::path& path : seen) {
        if (path.native().size() < MAX_PATH - 12)
            continue;
        ++long_ones;
        EXPECT_TRUE(path.native().starts_with(L"\\\\?\\")) << path.string();
    }
    EXPECT_GT(long_ones, 3u);
    ASSERT_TRUE(manifest.Created());
    EXPECT_TRUE(manifest.Path().native().size() > 300u);
    EXPECT_EQ(manifest.Lines(), 1);
}

}  // namespace
