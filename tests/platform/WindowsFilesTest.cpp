// The durable file operations on Windows paths: flushing files (read-only
// ones included) and folders, the rename that never replaces, the same-volume
// test, and the collection's copy and move built on them.

#include <gtest/gtest.h>

#include "collection/SafeFileOps.h"
#include "platform/DurableFiles.h"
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

TEST(WindowsSafeFileOps, ReadOnlyRecordingIsCopiedWholeAndMovedOnce)
{
    TempFolder temp;
    const fs::path source = temp.path() / L"ボリューム" / L"DCIM" / L"100MEDIA" / L"A0001.MP4";
    const fs::path target = temp.path() / L"保存先" / L"10001" / L"U00001" / L"100MEDIA" / L"A0001.MP4";
    Write(source, std::string(100000, 'v'));
    MakeReadOnly(source);
    fs::create_directories(target.parent_path());

    std::error_code ec;
    EXPECT_EQ(SafeCopyFile(source, target, SameNamePolicy::Skip, ec), FileOutcome::Copied) << ec.message();
    EXPECT_EQ(Read(target), std::string(100000, 'v'));
    EXPECT_FALSE(fs::exists(PartialPathFor(target)));
    EXPECT_EQ(SafeCopyFile(source, target, SameNamePolicy::Skip, ec), FileOutcome::Skipped);

    const fs::path moved = target.parent_path() / L"A0002.MP4";
    EXPECT_EQ(SafeMoveFile(source, moved, SameNamePolicy::Skip, ec), FileOutcome::Copied) << ec.message();
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(Read(moved), std::string(100000, 'v'));

    for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
        SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
