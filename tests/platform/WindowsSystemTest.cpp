// The Windows system services on the machine the tests run on: text between
// the wide calls and UTF-8, the narrow code page of the log, the running
// executable and the process list, folders with Japanese names, and the daily
// log file as Windows writes it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <wx/log.h>

#include "platform/PathText.h"
#include "platform/System.h"
#include "platform/windows/WideText.h"
#include "platform/windows/Win32.h"
#include "logging/Logging.h"
#include "settings/SaveFolderText.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using platform::windows::EncodeInCodePage;
using platform::windows::Narrow;
using platform::windows::SplitStringList;
using platform::windows::Widen;

const std::string kDoneShiftJis = "\x8A\xAE\x97\xB9";   // 完了 in code page 932
const std::string kDoneUtf8 = "\xE5\xAE\x8C\xE4\xBA\x86";
const std::wstring kCamera = L"\U0001F3A5";               // outside every narrow code page

TEST(WindowsText, Utf8AndUtf16BothWays)
{
    const std::wstring wide = L"C:\\録画\\カメラ " + kCamera;
    const std::string utf8 = "C:\\\xE9\x8C\xB2\xE7\x94\xBB\\\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9 \xF0\x9F\x8E\xA5";
    EXPECT_EQ(Narrow(wide), utf8);
    EXPECT_EQ(Widen(utf8), wide);
    EXPECT_EQ(Narrow(L""), "");
    EXPECT_EQ(Widen(""), L"");
}

TEST(WindowsText, CodePageTakesOnlyWhatItCanSayExactly)
{
    struct Row {
        std::wstring text;
        unsigned code_page;
        std::optional<std::string> encoded;
    };
    const Row rows[] = {
        {L"完了", 932, kDoneShiftJis},
        {L"[1:3] abc", 932, "[1:3] abc"},
        {L"完了 " + kCamera, 932, std::nullopt},
        {L"\u00E9", 932, std::nullopt},       // no best-fit "e"
        {L"\u00E9", 1252, "\xE9"},
        {L"完了", 1252, std::nullopt},
        {L"完了", CP_UTF8, kDoneUtf8},
        {L"", 932, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(EncodeInCodePage(row.text, row.code_page), row.encoded) << Narrow(row.text) << " " << row.code_page;
}

TEST(WindowsText, StringListsEndAtTheFirstEmptyString)
{
    EXPECT_EQ(SplitStringList(std::wstring(L"C:\\\0E:\\\0\0Z:\\\0", 13)), (std::vector<std::wstring>{L"C:\\", L"E:\\"}));
    EXPECT_EQ(SplitStringList(L"\\Device\\HarddiskVolume7"), (std::vector<std::wstring>{L"\\Device\\HarddiskVolume7"}));
    EXPECT_TRUE(SplitStringList(std::wstring(L"\0", 1)).empty());
}

TEST(WindowsNarrowEncoding, IsTheSystemsAnsiCodePage)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "not a Japanese system (code page " << GetACP() << ")";
    EXPECT_EQ(platform::ToNarrowEncoding(L"完了"), kDoneShiftJis);
    EXPECT_EQ(platform::ToNarrowEncoding(wxString(L"完了 ") + wxString(kCamera)), std::nullopt);
}

TEST(WindowsDailyLog, LinesEndInCrLfInTheAnsiCodePageOrElseUtf8)
{
    TempFolder folder;
    const fs::path app = folder.path() / L"ドッキング";
    wxDateTime date(5, wxDateTime::Jan, 2026, 9, 0, 0);
    SetupLogging(PathText(app), date, platform::ToNarrowEncoding);
    wxLogMessage(L"[1:3] 完了");
    wxLogMessage(wxString(L"保存先 ") + wxString(kCamera));
    delete wxLog::SetActiveTarget(nullptr);

    std::ifstream in(app / "Log" / "20260105.log", std::ios::binary);
    ASSERT_TRUE(in.is_open());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::vector<std::string> lines;
    std::istringstream text(bytes.str());
    for (std::string line; std::getline(text, line);) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r') << line;
        lines.push_back(line.substr(0, line.size() - 1));
    }
    ASSERT_EQ(lines.size(), 3u);
    const std::optional<std::string> narrow = EncodeInCodePage(L"[1:3] 完了", CP_ACP);
    EXPECT_TRUE(lines[1].ends_with(": " + narrow.value_or("[1:3] " + kDoneUtf8))) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(": " + Narrow(L"保存先 " + kCamera))) << lines[2];
    EXPECT_EQ(LogFolder, PathText(app / "Log"));
}

TEST(WindowsProcess, KnowsItsExecutableAndFindsItselfAmongTheProcesses)
{
    const fs::path exe = platform::ExecutablePath();
    EXPECT_TRUE(exe.is_absolute()) << exe;
    EXPECT_EQ(exe.extension(), ".exe");
    EXPECT_EQ(platform::ExecutableFolder(), exe.parent_path());
    EXPECT_TRUE(platform::IsDirectory(platform::ExecutableFolder()));

    const auto names = platform::RunningProcessNames();
    ASSERT_TRUE(names);
    const wxString own = PathText(exe.filename());
    EXPECT_GE(std::count_if(names->begin(), names->end(),
                            [&](const std::string& name) { return wxString::FromUTF8(name).IsSameAs(own, false); }),
              1);
}

TEST(WindowsPower, OneStayAwakeRequestUntilReleasedOrGone)
{
    {
        platform::SleepInhibitor inhibitor;
        EXPECT_FALSE(inhibitor.Held());
        ASSERT_TRUE(inhibitor.Acquire(wxString()));
        EXPECT_TRUE(inhibitor.Acquire(wxString()));
        EXPECT_TRUE(inhibitor.Held());
        // A call without ES_CONTINUOUS leaves the lasting request as it is and returns it.
        EXPECT_NE(SetThreadExecutionState(ES_SYSTEM_REQUIRED) & ES_SYSTEM_REQUIRED, 0u);
        inhibitor.Release();
        EXPECT_FALSE(inhibitor.Held());
        ASSERT_TRUE(inhibitor.Acquire(wxString()));
    }
    // The request went with the object: the thread asks for nothing now.
    const EXECUTION_STATE previous = SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_EQ(previous & ES_SYSTEM_REQUIRED, 0u);
}

TEST(WindowsFolders, JapaneseNamesAndTrailingSeparators)
{
    TempFolder folder;
    const wxString deep = PathText(folder.path()) + L"\\録画ファイル\\10001\\U00001";
    EXPECT_EQ(PathFromText(deep).native(), deep.ToStdWstring());
    ASSERT_TRUE(platform::MakeDirectories(PathFromText(deep)));
    EXPECT_TRUE(platform::IsDirectory(PathFromText(deep)));
    EXPECT_TRUE(platform::IsDirectory(PathFromText(deep + L"\\")));
    EXPECT_TRUE(fs::is_directory(folder.path() / L"録画ファイル" / L"10001"));

    std::ofstream(PathFromText(deep + L"\\A0001.MP4")) << "x";
    EXPECT_FALSE(platform::IsDirectory(PathFromText(deep + L"\\A0001.MP4")));
    EXPECT_FALSE(platform::IsDirectory(PathFromText(deep + L"\\none")));
    EXPECT_FALSE(platform::IsDirectory(fs::path()));
}

// A save folder on a drive letter the program does not see (a network drive
// mapped by the operator, hidden from an elevated program) is reported with
// that reason and the share's path to choose instead; a network path or a
// folder on a letter the program sees gets the plain message.
TEST(WindowsSaveFolder, FolderOnAnUnseenDriveLetterIsExplained)
{
    const DWORD drives = GetLogicalDrives();
    wchar_t unseen = 0;
    for (wchar_t letter = L'Z'; letter >= L'D' && !unseen; --letter)
        if (!(drives & (DWORD{1} << (letter - L'A'))))
            unseen = letter;
    ASSERT_NE(unseen, 0) << "every drive letter is in use";
    const wxString folder = wxString(unseen) + L":\\証拠\\録画";
    EXPECT_EQ(platform::MissingDriveLetter(PathFromText(folder)), static_cast<char>(unseen));
    const wxString text = MissingSaveFolderText(folder);
    EXPECT_TRUE(text.StartsWith(L"保存先が存在しません\n")) << text;
    EXPECT_NE(text.Find(wxString(unseen) + L":ドライブはこのアプリケーションから見えません"), wxNOT_FOUND) << text;
    EXPECT_NE(text.Find(L"\\\\サーバー名\\共有名\\フォルダー"), wxNOT_FOUND) << text;

    for (const wxString& seen : {wxString(L"\\\\server\\share\\録画"), wxString(L"C:\\録画")}) {
        EXPECT_FALSE(platform::MissingDriveLetter(PathFromText(seen))) << seen;
        EXPECT_EQ(MissingSaveFolderText(seen), L"保存先が存在しません") << seen;
    }
}

}  // namespace
