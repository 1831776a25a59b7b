// Reading a file from the disk rather than from the page cache: the bytes
// come whole and in order, and the kernel counts them as read from the
// storage device even while the file is cached.

#include <sys/vfs.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DurableFiles.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr long kTmpfsMagic = 0x01021994;

// Bytes this process has caused to be fetched from storage so far.
long long StorageReadBytes()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "read_bytes:")
            return value;
    return -1;
}

TEST(ReadFromDevice, ReadsTheWholeFileFromTheDiskEvenWhenItIsCached)
{
    TempFolder temp;
    struct statfs info {};
    if (::statfs(temp.path().c_str(), &info) != 0 || info.f_type == kTmpfsMagic || StorageReadBytes() < 0)
        GTEST_SKIP() << "no disk below the temporary folder, or no I/O accounting";
    const fs::path file = temp.path() / "recording";
    std::string content(5 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 4096);
    std::ofstream(file, std::ios::binary) << content;
    std::error_code ec;
    ASSERT_TRUE(platform::SyncFile(file, ec)) << ec.message();
    auto read_plainly = [&] {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_EQ(read_plainly(), content);  // now it is cached

    const long long before_plain = StorageReadBytes();
    EXPECT_EQ(read_plainly(), content);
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
    EXPECT_GE(after_device - before_device, static_cast<long long>(content.size()) / 4096 * 4096);
}

TEST(ReadFromDevice, StopsWhenTheConsumerSaysSoAndReportsMissingFiles)
{
    TempFolder temp;
    const fs::path file = temp.path() / "recording";
    std::ofstream(file, std::ios::binary) << std::string(3 * 1024 * 1024, 'x');
    std::error_code ec;
    ASSERT_TRUE(platform::SyncFile(file, ec));
    int chunks = 0;
    EXPECT_FALSE(platform::ReadFromDevice(file, [&](std::span<const std::byte>) { return ++chunks < 2; }, ec));
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(ec, std::errc::operation_canceled);

    EXPECT_FALSE(platform::ReadFromDevice(temp.path() / "missing", [](std::span<const std::byte>) { return true; }, ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
