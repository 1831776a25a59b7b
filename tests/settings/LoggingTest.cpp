#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/thread.h>

#include "platform/System.h"
#include "logging/Logging.h"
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
    wxLogGeneric(wxLOG_Debug, "to the debug output only");
    wxLogWarning("disk full");

    EXPECT_EQ(DailyLogFileName(date_), "20260105.log");
    EXPECT_EQ(LogFolder.utf8_string(), (folder_.path() / "Log").string());
    const auto lines = Lines(ReadAll(LogFile()));
    ASSERT_EQ(lines.size(), 3u) << ReadAll(LogFile());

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

// Threads with their own target (ThreadLogging) write at the moment of the
// call: everything is in the file as soon as the threads are done, without
// the main thread's help, in timestamp order, none lost; a view receives the
// same lines in the same order, on the main thread only.
TEST_F(LoggingTest, LinesOfEveryThreadAreWrittenAtTheCallInTimestampOrder)
{
    SetupLogging(wxString::FromUTF8(folder_.path().string()), date_, nullptr);
    const std::shared_ptr<LogWriter> writer = ProcessLogWriter();
    ASSERT_TRUE(writer);
    wxEvtHandler view;
    std::vector<std::string> shown;
    bool shown_off_main = false;
    writer->ShowIn(&view, [&](const wxString& line) {
        shown_off_main = shown_off_main || !wxThread::IsMain();
        shown.push_back(line.utf8_string());
    });
    struct StopShowing {
        LogWriter& writer;
        wxEvtHandler& view;
        ~StopShowing() { writer.StopShowing(&view); }
    } stop_showing{*writer, view};

    constexpr int kThreads = 4;
    constexpr int kLines = 250;
    // All threads log at once. A gate of a mutex and a condition rather than
    // std::latch: the MinGW standard library's atomic wait, under std::latch
    // there, can miss its wake-up and leave the threads waiting forever.
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    int arrived = 0;
    const auto arrive_and_wait = [&] {
        std::unique_lock lock(gate_mutex);
        if (++arrived == kThreads + 1)
            gate_changed.notify_all();
        gate_changed.wait(lock, [&] { return arrived == kThreads + 1; });
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([t, &arrive_and_wait] {
            ThreadLogging logging;
            arrive_and_wait();
            for (int i = 0; i < kLines; ++i)
                wxLogMessage(L"[%d:%d] 行 %d", t, t, i);
        });
    arrive_and_wait();
    for (int i = 0; i < kLines; ++i)
        wxLogMessage(L"main 行 %d", i);
    for (std::thread& worker : workers)
        worker.join();

    const auto lines = Lines(ReadAll(LogFile()));
    ASSERT_EQ(lines.size(), 1u + (kThreads + 1) * kLines);
    std::map<std::string, int> next;  // per thread, the number of its next line
    const std::regex line_pattern(R"(^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}): (.*) 行 (\d+)$)");
    std::string previous_stamp;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line_pattern)) << lines[i];
        EXPECT_LE(previous_stamp, m[1].str()) << "line " << i;
        previous_stamp = m[1].str();
        EXPECT_EQ(std::stoi(m[3].str()), next[m[2].str()]++) << lines[i];
    }
    EXPECT_EQ(next.size(), kThreads + 1u);

    // The view: the same lines once the main thread has run its queue.
    for (int i = 0; i < 500 && shown.size() < lines.size() - 1; ++i) {
        wxAppConsole::GetInstance()->ProcessPendingEvents();  // a console program: no wxApp
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(shown, std::vector<std::string>(lines.begin() + 1, lines.end()));
    EXPECT_FALSE(shown_off_main);
}

// A thread without its own target still has its line queued by wxWidgets
// until the main thread writes it; the line then takes the time of its
// writing, so it cannot appear after a line with a later time.
TEST_F(LoggingTest, QueuedLineOfAnotherThreadTakesTheTimeItIsWritten)
{
    SetupLogging(wxString::FromUTF8(folder_.path().string()), date_, nullptr);
    std::thread worker([] { wxLogMessage(L"[2:7] カメラ切断"); });
    worker.join();
    EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 1u);

    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the next stamp differs from the queued call's
    wxLogMessage("main thread");
    wxLog::FlushActive();
    const auto lines = Lines(ReadAll(LogFile()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].ends_with(": main thread"));
    EXPECT_TRUE(lines[2].ends_with(": [2:7] カメラ切断"));
    EXPECT_LE(lines[1].substr(0, 23), lines[2].substr(0, 23));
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
