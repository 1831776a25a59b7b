// The run's manifest: what `sha256sum -c` accepts, whatever the names hold,
// and the names manifests get.

#include <cstdlib>

#include <gtest/gtest.h>

#include "Files.h"
#include "collection/RunManifest.h"
#include "tests/support/TempFolder.h"
#ifndef _WIN32
#include "tests/support/FileSizeLimit.h"
#endif

namespace fs = std::filesystem;

namespace {

using testfiles::Write;

Sha256Digest DigestOf(const std::string& text)
{
    Sha256 hash;
    hash.Update(std::as_bytes(std::span(text)));
    return hash.Finish();
}

TEST(RunManifest, ListsEveryFileAsSha256sumChecksIt)
{
    TempFolder temp;
    const fs::path folder = temp.path() / "10001" / "U00001";
    std::vector<std::pair<fs::path, std::string>> files = {
        {"100MEDIA/A0001.MP4", "first"},
        {"100MEDIA/with space.MP4", ""},
        {"back\\slash.MP4", "third"},
        {"line\nbreak.MP4", "fourth"},
        {"carriage\rreturn.MP4", "fifth"},
        {"\xe9\x8c\xb2\xe7\x94\xbb.MP4", "sixth"},  // UTF-8 name
    };
#ifdef _WIN32
    // Windows names hold no line breaks, and a backslash separates folders.
    std::erase_if(files, [](const auto& row) { return row.first.string().find_first_of("\\\n\r") != std::string::npos; });
#endif
    const wxDateTime start(9, wxDateTime::Dec, 2025, 17, 5, 9);
    RunManifest manifest(folder, start);
    for (const auto& [file, text] : files) {
        Write(folder / file, text);
        std::error_code ec;
        ASSERT_TRUE(manifest.Add(folder / file, DigestOf(text), ec)) << ec.message();
    }
    EXPECT_EQ(manifest.Path(), folder / "20251209-170509.sha256");
    EXPECT_EQ(manifest.Lines(), static_cast<long long>(files.size()));
    EXPECT_EQ(testfiles::Read(manifest.Path()).substr(0, 85),
              "a7937b64b8caa58f03721bb6bacf5c78cb235febe0e70b1b84cd99541461a08e  100MEDIA/A0001.MP4\n");
#ifdef _WIN32
    EXPECT_TRUE(testfiles::ManifestsCheck(folder)) << testfiles::Read(manifest.Path());
#else
    const std::string check = "cd '" + folder.string() + "' && sha256sum -c --strict '" +
                              manifest.Path().filename().string() + "' > '" + (temp.path() / "out").string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << testfiles::Read(temp.path() / "out");
#endif

    // A second run within the same second keeps the first one's list.
    RunManifest again(folder, start);
    std::error_code ec;
    ASSERT_TRUE(again.Add(folder / files[0].first, DigestOf(files[0].second), ec));
    EXPECT_EQ(again.Path(), folder / "20251209-170509 (2).sha256");
}

#ifndef _WIN32
// A line that cannot be written whole (here the file may not grow past a
// limit in the middle of it) is cut away again, and is not written later:
// the list stays one that sha256sum accepts, line by line.
TEST(RunManifest, LineThatCannotBeWrittenWholeLeavesTheListAsItWas)
{
    TempFolder temp;
    const fs::path folder = temp.path();
    const std::vector<std::pair<fs::path, std::string>> files = {
        {"A0001.MP4", "first"}, {"A0002.MP4", "second"}, {"A0003.MP4", "third"}};
    for (const auto& [file, text] : files)
        Write(folder / file, text);
    const wxDateTime start(9, wxDateTime::Dec, 2025, 17, 5, 9);
    std::error_code ec;
    {
        // Not even the first line: no list at all.
        const FileSizeLimit limit(40);
        RunManifest none(folder, start);
        EXPECT_FALSE(none.Add(folder / files[0].first, DigestOf(files[0].second), ec));
        EXPECT_TRUE(ec);
        EXPECT_FALSE(none.Created());
    }
    EXPECT_FALSE(fs::exists(folder / "20251209-170509.sha256"));

    RunManifest manifest(folder, start);
    ASSERT_TRUE(manifest.Add(folder / files[0].first, DigestOf(files[0].second), ec)) << ec.message();
    const std::string first = testfiles::Read(manifest.Path());
    {
        const FileSizeLimit limit(first.size() + 40);  // the next line is 77 bytes
        EXPECT_FALSE(manifest.Add(folder / files[1].first, DigestOf(files[1].second), ec));
        EXPECT_TRUE(ec);
    }
    EXPECT_EQ(testfiles::Read(manifest.Path()), first);
    ASSERT_TRUE(manifest.Add(folder / files[2].first, DigestOf(files[2].second), ec)) << ec.message();

    EXPECT_EQ(testfiles::Read(manifest.Path()), first + ManifestLine(files[2].first, DigestOf(files[2].second)));
    EXPECT_EQ(manifest.Lines(), 2);
    const std::string check = "cd '" + folder.string() + "' && sha256sum -c --strict '" +
                              manifest.Path().filename().string() + "' > /dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0) << testfiles::Read(manifest.Path());
}
#endif

TEST(RunManifest, KnowsItsNames)
{
    const std::pair<const char*, bool> rows[] = {
        {"20251209-170509.sha256", true},    {"20251209-170509 (2).sha256", true},
        {"20251209-170509 ().sha256", false}, {"20251209-170509.md5", false},
        {"2025129-170509.sha256", false},    {"20251209_170509.sha256", false},
        {"REC0001.MP4", false},              {"20251209-170509 (2)x.sha256", false},
    };
    for (const auto& [name, manifest] : rows)
        EXPECT_EQ(IsManifestName(name), manifest) << name;
}

}  // namespace
