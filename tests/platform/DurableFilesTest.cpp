// Reading a file from the disk rather than from the page cache: the bytes
// come whole and in order, the kernel counts them as read from the storage
// device even while the file is cached, and the reading leaves them
// uncached. Copying while reading so: the copy holds the bytes handed over,
// on one file system and across two.

#include <sys/vfs.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DurableFiles.h"
#include "tests/support/FileText.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Files on this file system live in memory, so reading them never raises the storage counter; the
// first test skips when the temporary folder is on one.
constexpr long kTmpfsMagic = 0x01021994;

// Bytes this process has caused to be fetched from storage so far.
long long StorageReadBytes()
{
    // Each line is a name with its colon, then a number, so the extracted key is compared with the
    // colon attached. A missing file or a missing line gives -1, which the caller takes as "no
    // accounting here".
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "read_bytes:")
            return value;
    return -1;
}

// Bytes that differ from chunk to chunk and page to page.
std::string Pattern(std::size_t size)
{
    std::string content(size, '\0');
    // The first term repeats every 256 bytes, so alone it would make all pages equal. The second
    // adds one after every 4093 bytes, just short of a page: offset 0 holds 0, while offset 4096
    // holds 53248 + 1, which is 1 in a byte. Swapped or repeated pages therefore show.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + i / 4093);
    return content;
}

TEST(ReadFromDevice, ReadsTheWholeFileFromTheDiskEvenWhenItIsCachedAndLeavesItUncached)
{
    TempFolder temp;
    struct statfs info {};
    if (::statfs(temp.path().c_str(), &info) != 0 || info.f_type == kTmpfsMagic || StorageReadBytes() < 0)
        GTEST_SKIP() << "no disk below the temporary folder, or no I/O accounting";
    const fs::path file = temp.path() / "recording";
    // The odd 123 bytes make the file end inside a page, so the short tail is read as well.
    const std::string content = Pattern(5 * 1024 * 1024 + 123);
    Write(file, content);
    std::error_code ec;
    // Pages not yet written out cannot be dropped from the cache, so the file goes to the disk
    // first.
    ASSERT_TRUE(platform::SyncFile(file, ec)) << ec.message();
    ASSERT_EQ(Read(file), content);  // now it is cached

    // The counter covers the whole process, so it is sampled right before and after each read, and
    // each difference belongs to one read.
    const long long before_plain = StorageReadBytes();
    EXPECT_EQ(Read(file), content);
    const long long before_device = StorageReadBytes();
    std::string seen;
    std::size_t chunks = 0;
    ASSERT_TRUE(platform::ReadFromDevice(
        file,
        [&](std::span<const std::byte> chunk) {
            seen.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            ++chunks;
            return true;
        },
        ec))
        << ec.message();
    const long long after_device = StorageReadBytes();

    EXPECT_EQ(seen, content);
    EXPECT_GT(chunks, 1u);
    EXPECT_LT(before_device - before_plain, 4096 * 16) << "the plain read should come from the cache";
    // Rounded down to whole pages: 5243003 bytes are 1280 full pages, so at least 5242880 must
    // have been fetched.
    EXPECT_GE(after_device - before_device, static_cast<long long>(content.size()) / 4096 * 4096);
    EXPECT_EQ(Read(file), content);
    EXPECT_GE(StorageReadBytes() - after_device, static_cast<long long>(content.size()) / 4096 * 4096)
        << "the pages read should have left the cache";
}

TEST(ReadFromDevice, StopsWhenTheConsumerSaysSoAndReportsMissingFiles)
{
    TempFolder temp;
    const fs::path file = temp.path() / "recording";
    Write(file, std::string(3 * 1024 * 1024, 'x'));
    std::error_code ec;
    ASSERT_TRUE(platform::SyncFile(file, ec));
    int chunks = 0;
    // The file is longer than two chunks, so the count of 2 comes from the consumer's refusal and
    // not from the end of the file.
    EXPECT_FALSE(platform::ReadFromDevice(file, [&](std::span<const std::byte>) { return ++chunks < 2; }, ec));
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(ec, std::errc::operation_canceled);

    EXPECT_FALSE(platform::ReadFromDevice(temp.path() / "missing", [](std::span<const std::byte>) { return true; }, ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(CopyFromDevice, CopyHoldsTheBytesHandedOverOnOneFileSystemAndAcrossTwo)
{
    TempFolder disk;
    std::vector<fs::path> sources = {disk.path()};
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec))
        sources.push_back("/dev/shm");  // tmpfs: another file system than the temporary folder's, mostly
    const std::string content = Pattern(3 * 1024 * 1024 + 777);
    for (const fs::path& folder : sources) {
        SCOPED_TRACE(folder.string());
        // The second folder is shared by the whole machine, so the source takes its name from this
        // run's temporary folder.
        const fs::path source = folder / ("tesrin-copy-source-" + disk.path().filename().string());
        Write(source, content);
        const fs::path copy = disk.path() / "copy";
        // About 5 MB lie where 3146505 bytes will go; if the old file were not cut, its tail would
        // remain and the comparison fail.
        Write(copy, "an older, longer file under the same name: " + std::string(5000000, 'o'));
        std::string seen;
        const platform::CopyEnd end = platform::CopyFromDevice(
            source, copy,
            [&](std::span<const std::byte> chunk) {
                seen.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return true;
            },
            ec);
        // The source may lie outside the temporary folder, so it is removed by hand, before the
        // checks.
        fs::remove(source);
        EXPECT_EQ(end, platform::CopyEnd::Copied) << ec.message();
        EXPECT_TRUE(seen == content);
        EXPECT_TRUE(Read(copy) == content) << fs::file_size(copy) << " bytes copied of " << content.size();
    }
}

TEST(CopyFromDevice, StopsWhenTheConsumerSaysSoAndTellsReadFromWriteFailures)
{
    TempFolder temp;
    const fs::path source = temp.path() / "recording";
    Write(source, Pattern(3 * 1024 * 1024));
    const auto all = [](std::span<const std::byte>) { return true; };
    std::error_code ec;

    int chunks = 0;
    EXPECT_EQ(platform::CopyFromDevice(source, temp.path() / "copy",
                                       [&](std::span<const std::byte>) { return ++chunks < 2; }, ec),
              platform::CopyEnd::Canceled);
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(ec, std::errc::operation_canceled);
    EXPECT_EQ(fs::file_size(temp.path() / "copy"), 1u << 20) << "only the chunk taken before the stop";

    EXPECT_EQ(platform::CopyFromDevice(temp.path() / "missing", temp.path() / "copy", all, ec),
              platform::CopyEnd::ReadFailed);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    // The error code equals that of the missing source above; only the returned end tells which
    // side failed.
    EXPECT_EQ(platform::CopyFromDevice(source, temp.path() / "no folder" / "copy", all, ec),
              platform::CopyEnd::WriteFailed);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    // This device can be opened but refuses every write as if the disk were full, which tests a
    // failure after opening.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(platform::CopyFromDevice(source, "/dev/full", all, ec), platform::CopyEnd::WriteFailed);
        EXPECT_EQ(ec, std::errc::no_space_on_device);
    }
}

}  // namespace
