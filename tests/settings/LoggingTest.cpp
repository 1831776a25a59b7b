#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include "platform/System.h"
#include "settings/Logging.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of the file, without their ends (CR LF on Windows).
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Shift_JIS stands in for the narrow code page of a Japanese Windows system.
std::optional<std::string> ShiftJis(const wxString& text)
{
    wxCSConv conv("SHIFT_JIS");
    wxCharBuffer buf = text.mb_str(conv);
    if (!buf.data() || (buf.length() == 0 && !text.empty()))
        return std::nullopt;
    return std::string(buf.data(), buf.length());
}

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { date_.Set(5, wxDateTime::Jan, 2026, 23, 59, 58); }
    void TearDown() override { delete wxLog::SetActiveTarget(nullptr); }

    fs::path LogFile() const { return folder_.path() / "Log" / "20260105.log"; }

    wxInitializer init_;
    TempFolder folder_;
    wxDateTime date_;
};

}  // namespace

TEST_F(LoggingTest, WritesTimestampedLinesIntoTheDailyFileOfTheStartDate)
{
    SetupLogging(wxString::FromUTF8(folder_.path().string()), date_, ShiftJis);
    wxLogMessage(L"[%d:%d] カメラ切断", 1, 3);
    wxLogWarning("disk full");

    EXPECT_EQ(DailyLogFileName(date_), "20260105.log");
    EXPECT_EQ(LogFolder.utf8_string(), (folder_.path() / "Log").string());
    const auto lines = Lines(ReadAll(LogFile()));
    ASSERT_EQ(lines.size(), 3u);

    const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}: (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, stamp)) << lines[0];
    EXPECT_EQ(m[1].str(), *ShiftJis(L"アプリケーションを起動します (0.0.4)"));
    ASSERT_TRUE(std::regex_match(lines[1], m, stamp)) << lines[1];
    EXPECT_EQ(m[1].str(), *ShiftJis(L"[1:3] カメラ切断"));
    ASSERT_TRUE(std::regex_match(lines[2], m, stamp)) << lines[2];
    EXPECT_EQ(m[1].str(), "Warning: disk full");
}

TEST_F(LoggingTest, SecondStartOnTheSameDayAppendsToTheSameFile)
{
    SetupLogging(wxString::FromUTF8(folder_.path().string()), date_, nullptr);
    wxLogMessage("first run");
    SetupLogging(wxString::FromUTF8(folder_.path().string()), date_, nullptr);
    wxLogMessage("second run");

    const auto lines = Lines(ReadAll(LogFile()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[1].ends_with(": first run"));
    EXPECT_TRUE(lines[2].ends_with(": アプリケーションを起動します (0.0.4)"));
    EXPECT_TRUE(lines[3].ends_with(": second run"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path() / "Log"), fs::directory_iterator()), 1);
}

TEST_F(LoggingTest, LineOutsideTheNarrowEncodingIsWrittenWhollyInUtf8)
{
    SetupLogging(wxString::FromUTF8(folder_.path().string()), date_, ShiftJis);
    const wxString mixed = wxString::FromUTF8("保存先 \xF0\x9F\x8E\xA5 フォルダ");
    wxLogMessage("%s", mixed);
    wxLogMessage(L"保存先フォルダ");

    const auto lines = Lines(ReadAll(LogFile()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].ends_with(": " + mixed.utf8_string())) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(": " + *ShiftJis(L"保存先フォルダ")));
    EXPECT_NE(*ShiftJis(L"保存先フォルダ"), wxString(L"保存先フォルダ").utf8_string());
}

TEST_F(LoggingTest, WorkerThreadLinesWaitForTheMainThreadAndKeepTheirTime)
{
    SetupLogging(wxString::FromUTF8(folder_.path().string()), date_, nullptr);
    std::thread worker([] { wxLogMessage(L"[2:7] カメラ切断"); });
    worker.join();
    EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 1u);

    wxLog::FlushActive();
    const auto lines = Lines(ReadAll(LogFile()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with(": [2:7] カメラ切断"));
}

TEST_F(LoggingTest, UnwritableLogFolderSendsLinesToStandardError)
{
    // A plain file where the "Log" folder should be.
    std::ofstream(folder_.path() / "Log") << "x";
    {
        wxLogNull quiet;
        testing::internal::CaptureStderr();
        SetupLogging(wxString::FromUTF8(folder_.path().string()), date_, nullptr);
    }
    wxLogMessage("still logged");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": still logged\n"), std::string::npos) << err;
}

#ifndef _WIN32
// The locale's encoding, as on Linux; Windows takes its ANSI code page
// (tests/platform).
TEST(NarrowEncoding, FollowsTheLocaleAndRefusesWhatItCannotRepresent)
{
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";

    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(platform::ToNarrowEncoding(L"完了"), std::optional<std::string>("\xE5\xAE\x8C\xE4\xBA\x86"));

    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(platform::ToNarrowEncoding("plain ascii"), std::optional<std::string>("plain ascii"));
    EXPECT_EQ(platform::ToNarrowEncoding(L"完了"), std::nullopt);

    std::setlocale(LC_CTYPE, saved.c_str());
}
#endif
