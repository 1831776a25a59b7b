// Paths named by the simulator's daemon (the Linux host's) as the Windows
// build reaches them under Wine: through the drive Z:, the host's root.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sim/DaemonPath.h"
#include "platform/windows/Win32.h"

namespace fs = std::filesystem;

namespace {

using platform::simwire::PathFromDaemon;

TEST(DaemonPath, AbsoluteHostPathsGoThroughDriveZ)
{
    struct Row {
        std::string daemon;
        std::wstring windows;
    };
    const Row rows[] = {
        {"/var/tmp/w/drives/E", L"Z:\\var\\tmp\\w\\drives\\E"},
        {"/var/tmp/w/drives/E/", L"Z:\\var\\tmp\\w\\drives\\E\\"},
        {"/", L"Z:\\"},
        // UTF-8 from the daemon, wide on Windows.
        {"/tmp/\xE9\x8C\xB2\xE7\x94\xBB/\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9", L"Z:\\tmp\\録画\\カメラ"},
        // Not an absolute host path: as it stands.
        {"D:\\DCIM", L"D:\\DCIM"},
        {"relative/x", L"relative/x"},
        {"", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PathFromDaemon(row.daemon).native(), row.windows) << row.daemon;
}

// Under Wine the host's folders are really there.
TEST(DaemonPath, HostFoldersAreReachedUnderWine)
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !::GetProcAddress(ntdll, "wine_get_version"))
        GTEST_SKIP() << "not running under Wine";
    EXPECT_TRUE(fs::is_directory(PathFromDaemon("/")));
    EXPECT_TRUE(fs::is_directory(PathFromDaemon("/tmp")));
    EXPECT_FALSE(fs::exists(PathFromDaemon("/no-such-folder-on-the-host")));
}

}  // namespace
