// The names a run writes under: targets stay inside the destination,
// numbered names beside taken ones, leftovers of an interrupted run go, and
// the folder tree is reproduced without following links.

#include <gtest/gtest.h>

#include "collection/MyFileSaveThread.h"
#include "collection/SafeFileOps.h"
#include "Files.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using testfiles::FilesBelow;
using testfiles::Write;

// A symbolic link, where the system's C++ library makes them (the one of
// mingw-w64 for Windows does not); false otherwise.
bool MakeLink(const fs::path& target, const fs::path& link, bool folder)
{
    // With an error code the calls report failure instead of throwing, so a system without links
    // gives false and the test goes on.
    std::error_code ec;
    if (folder)
        fs::create_directory_symlink(target, link, ec);
    else
        fs::create_symlink(target, link, ec);
    return !ec;
}

TEST(TargetInside, KeepsEveryTargetInsideTheDestination)
{
    TempFolder temp;
    // The empty last part makes the root end in a separator, so the rows also cover a source root
    // written that way.
    const fs::path root = temp.path() / "volume" / "DCIM" / "";
    const fs::path dest = temp.path() / "save" / "10001" / "U00001";
    fs::create_directories(root);
    fs::create_directories(dest / "100MEDIA");
    fs::create_directories(temp.path() / "elsewhere");
    // Two links leave the destination: a folder on the way to a target, and a link at the target's
    // own name. The second dangles, since nothing creates "elsewhere/x", so a check that follows
    // links would take the name for free.
    const bool links = MakeLink(temp.path() / "elsewhere", dest / "LINKED", true) &&
                       MakeLink(temp.path() / "elsewhere" / "x", dest / "100MEDIA" / "LINKFILE.MP4", false);

    // No target means the file must be refused.
    struct Row {
        fs::path file;
        std::optional<fs::path> target;
    };
    // A target is the file's path below the root, put under the destination. Refused are paths
    // that climb out through "..", files from outside the root, and names in either form used for
    // temporary files, which RemovePartialLeftovers would later delete.
    std::vector<Row> rows = {
        {root / "100MEDIA" / "A0001.MP4", dest / "100MEDIA" / "A0001.MP4"},
        {root / "A0001.MP4", dest / "A0001.MP4"},
        {root / ".." / "ID.txt", std::nullopt},
        {root / "100MEDIA" / ".." / ".." / "x.MP4", std::nullopt},
        {temp.path() / "other" / "A.MP4", std::nullopt},
        {root / "100MEDIA" / ".A0001.MP4.tesrin-partial", std::nullopt},
        {root / "100MEDIA" / ".tesrin-partial-0123456789abcdef", std::nullopt},
    };
    // These paths look harmless as text; what rules them out is the link already standing in the
    // destination.
    if (links) {
        rows.push_back({root / "LINKED" / "A0001.MP4", std::nullopt});
        rows.push_back({root / "100MEDIA" / "LINKFILE.MP4", std::nullopt});
    }
    for (const Row& row : rows)
        EXPECT_EQ(TargetInside(dest, root, row.file), row.target) << row.file;
}

TEST(NumberedName, PutsTheNumberBeforeTheExtension)
{
    // The last extension alone counts, so "clip.tar.gz" becomes "clip.tar (2).gz", and a name
    // without one gets the number at its end.
    const std::pair<fs::path, fs::path> rows[] = {
        {"save/100MEDIA/REC0001.MP4", "save/100MEDIA/REC0001 (2).MP4"},
        {"save/REC0001", "save/REC0001 (2)"},
        {"save/clip.tar.gz", "save/clip.tar (2).gz"},
    };
    for (const auto& [target, numbered] : rows)
        EXPECT_EQ(NumberedName(target, 2), numbered) << target;
}

TEST(RemovePartialLeftovers, RemovesOnlyTemporaryFiles)
{
    TempFolder temp;
    const fs::path dest = temp.path() / "save";
    // Three files are to go: two under the current temporary names, one of them in a subfolder,
    // and one under the older form that wraps the file name.
    Write(PartialPathFor(dest / "A0001.MP4"), "cut");
    Write(PartialPathFor(dest / "100MEDIA" / "B0001.MP4"), "cut");
    Write(dest / ".A0003.MP4.tesrin-partial", "cut by an earlier version");
    Write(dest / "100MEDIA" / "B0001.MP4", "whole");
    // Near misses that must survive: no file name before the suffix, no leading dot, upper-case
    // hex digits, and too few digits.
    Write(dest / ".tesrin-partial", "not ours");
    Write(dest / "A0002.MP4.tesrin-partial", "not ours");
    Write(dest / ".tesrin-partial-0123456789ABCDEF", "not ours");
    Write(dest / ".tesrin-partial-0123", "not ours");

    EXPECT_EQ(RemovePartialLeftovers(dest), 3);
    EXPECT_EQ(FilesBelow(dest),
              (std::vector<fs::path>{".tesrin-partial", ".tesrin-partial-0123", ".tesrin-partial-0123456789ABCDEF",
                                     "100MEDIA/B0001.MP4", "A0002.MP4.tesrin-partial"}));
}

TEST(CopyDirectoryStructure, CreatesFoldersWithTheirPermissionsWithoutFollowingLinks)
{
    TempFolder temp;
    const fs::path source = temp.path() / "DCIM";
    const fs::path dest = temp.path() / "save";
    fs::create_directories(source / "100MEDIA" / "INNER");
    fs::create_directories(source / "101MEDIA");
    fs::create_directories(temp.path() / "outside" / "DEEP");
    // The result is not needed: without the link the expected folders are the same.
    MakeLink(temp.path() / "outside", source / "LINK", true);
    Write(source / "100MEDIA" / "A0001.MP4", "x");
    // Mode 0750 differs from the 0755 a new folder gets under the common umask 022, so a copy that
    // skipped the permissions would show.
    fs::permissions(source / "101MEDIA", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directories(dest);

    ASSERT_TRUE(copyDirectoryStructureAndAttributes(source, dest));

    std::vector<fs::path> folders;
    // The iterator lists files and links as well as folders, so a copied A0001.MP4 or a reproduced
    // LINK would also fail the comparison below.
    for (const auto& entry : fs::recursive_directory_iterator(dest))
        folders.push_back(entry.path().lexically_relative(dest));
    // Directory iteration has no fixed order.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<fs::path>{"100MEDIA", "100MEDIA/INNER", "101MEDIA"}));
#ifndef _WIN32  // Windows folders carry no permission bits
    EXPECT_EQ(fs::status(dest / "101MEDIA").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
#endif
    // Compared with the source and not with a fixed mode, because this folder's permissions come
    // from the umask of the test run.
    EXPECT_EQ(fs::status(dest / "100MEDIA").permissions(), fs::status(source / "100MEDIA").permissions());
}

}  // namespace
