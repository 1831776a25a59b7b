// Where a camera's recordings go: which IDs name one folder, and the save
// folder's root, which nothing below makes and which counts as gone when its
// mount point is left empty.

#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "supervision/SaveLayout.h"
#include "supervision/SaveRoot.h"
#include "tests/support/TempFolder.h"
#ifndef _WIN32
#include "tests/support/SmallDisk.h"
#endif

namespace fs = std::filesystem;

namespace {

TEST(SaveLayout, CamerasWhoseFoldersWouldBeOneAreTheSame)
{
    struct Row {
        CameraIds a, b;
        bool same;
    };
    const Row rows[] = {
        {{"AB001", "U0000a"}, {"AB001", "U0000a"}, true},
        {{"AB001", "U0000a"}, {"ab001", "u0000A"}, true},
        {{"AB001", "U0000a"}, {"AB001", "U0000b"}, false},
        {{"AB001", "U0000a"}, {"AB002", "U0000a"}, false},
        // Only letters fold; other characters are themselves.
        {{"1_-01", "U[]"}, {"1_-01", "u[]"}, true},
        {{"1@001", "U00001"}, {"1`001", "U00001"}, false},
        {{"10001", "U00001"}, {"10001", "U000011"}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SameCameraFolder(row.a, row.b), row.same) << row.a.camera_id << "/" << row.a.user_id << " "
                                                           << row.b.camera_id << "/" << row.b.user_id;
}

// Where the file system compares names without case (Windows, and Wine on
// its behalf), the folder of one camera is the folder of its case twin; the
// rule above never lets two docked cameras share one unknowingly.
TEST(SaveLayout, FolderOfACaseTwinIsTheSameFolderWhereTheFileSystemSaysSo)
{
    TempFolder temp;
    std::vector<std::pair<fs::path, bool>> roots = {{temp.path(), false}};
#ifdef _WIN32
    roots.back().second = true;  // NTFS, or Wine on its behalf
#else
    // A FAT disk, as a save folder on a stick or a card would be.
    const std::unique_ptr<SmallDisk> fat = SmallDisk::Fat(2048);
    if (fat->Mounted())
        roots.emplace_back(fat->path(), true);
#endif
    const CameraIds first{"AB001", "U0000a"}, twin{"ab001", "u0000A"};
    for (const auto& [path, folds_case] : roots) {
        SCOPED_TRACE(path.string());
        const wxString root = wxString::FromUTF8(path.string());
        const fs::path folder = *CameraFolder(root, first);
        fs::create_directories(folder);
        std::ofstream(folder / "REC0001.MP4") << "first camera";
        const bool one_folder = fs::exists(*CameraFolder(root, twin) / "REC0001.MP4");
        if (folds_case) {
            EXPECT_TRUE(one_folder);
        }
        if (one_folder) {
            EXPECT_TRUE(SameCameraFolder(first, twin));
        }
    }
}

TEST(SaveRoot, CameraFoldersAreMadeBelowTheRootNeverTheRootItself)
{
    TempFolder temp;
    const fs::path root = temp.path() / "evidence";
    const fs::path folder = root / "10001" / "U00001";
    bool made = false;
    EXPECT_FALSE(MakeCameraFolder(root, folder, made));
    EXPECT_FALSE(made);
    EXPECT_FALSE(fs::exists(root));

    fs::create_directory(root);
    EXPECT_TRUE(MakeCameraFolder(root, folder, made));
    EXPECT_TRUE(made);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(MakeCameraFolder(root, folder, made));
    EXPECT_FALSE(made);
    // Nothing outside the root.
    EXPECT_FALSE(MakeCameraFolder(root, temp.path() / "elsewhere" / "x", made));
    EXPECT_FALSE(fs::exists(temp.path() / "elsewhere"));
}

TEST(SaveRoot, RootRenamedAwayIsGoneUntilItIsBack)
{
    TempFolder temp;
    const fs::path root = temp.path() / "evidence";
    fs::create_directory(root);
    SaveRootWatch watch(root);
    EXPECT_TRUE(watch.LookNow());
    fs::rename(root, temp.path() / "away");
    EXPECT_FALSE(watch.LookNow());
    EXPECT_FALSE(watch.There());
    std::ofstream(root) << "a file in its place";
    EXPECT_FALSE(watch.LookNow());
    fs::remove(root);
    fs::rename(temp.path() / "away", root);
    EXPECT_TRUE(watch.LookNow());
    EXPECT_EQ(watch.MissingText(), wxString::Format(L"保存先が見つかりません (%s)", wxString::FromUTF8(root.string())));
}

}  // namespace
