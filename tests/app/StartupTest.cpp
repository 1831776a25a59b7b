// Start-up of the real application object, driven through its real dialogs by
// the start-up driver (a copy of it per test, so that each run has its own
// executable folder with its own config.ini and Log folder).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <wx/init.h>

#include "settings/MyConfig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string Title = "Tesrin 8-Port Docking Station";
const std::string Password = "418350";
// Without docking stations (no USB on the test machine) the main window says so.
const std::string NoStation =
    "dialog\tMessage\tドッキングステーションを検出できませんでした\\n"
    "「設定」タブでアプリの設定はできますが、カメラのファイル収集を行うためには\\n"
    "ドッキングステーションをPCに接続し、ドッキングステーションの電源が入っている\\n"
    "状態でアプリを起動してください";

// Builds a line as the driver prints it. A line break in the message must be given as backslash
// and n, because the driver escapes real ones before printing.
std::string Dialog(const std::string& title, const std::string& message)
{
    return "dialog\t" + title + "\t" + message;
}

// A file that can't be opened yields an empty string rather than an error.
std::string Contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares whole lines, so a dialog with the right title but a longer message doesn't count.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives each test an empty application folder and an empty save folder. Runs within one test share
// them, so config.ini and the log files of one run are still there for the next. Member order
// matters: exe_ is initialised from app_, which must therefore be declared before it.
class StartupTest : public ::testing::Test {
protected:
    // Copies the driver into a folder of its own under the given file name.
    fs::path Install(const fs::path& folder, const std::string& name)
    {
        const char* build = std::getenv("TESRIN_BUILD_DIR");
        const fs::path driver = fs::path(build ? build : ".") / "tests" / "app" / "startup_driver";
        fs::create_directories(folder);
        const fs::path target = folder / name;
        fs::copy_file(driver, target, fs::copy_options::overwrite_existing);
        return target;
    }

    // Returns while the child is still running, so the caller decides whether to wait for it or
    // kill it. The arguments are taken by value because the executable's path is inserted in front
    // of them as argv[0].
    std::unique_ptr<ChildProcess> Start(const fs::path& exe, std::vector<std::string> args,
                                        const std::string& script)
    {
        args.insert(args.begin(), exe.string());
        return std::make_unique<ChildProcess>(args, std::map<std::string, std::string>{
                                                        {"TESRIN_DRIVER_SCRIPT", script}});
    }

    // Runs the application in the test's folder to its end.
    std::vector<std::string> Run(std::vector<std::string> args, const std::string& script)
    {
        auto child = Start(exe_, std::move(args), script);
        // Only -1 counts as a failure here. Other exit codes pass, because many tests expect the
        // start-up to be refused and judge it by the reported lines.
        EXPECT_NE(child->Wait(90s), -1) << child->Output();
        return child->Lines();
    }

    // Covers every run made so far in this test, not just the last one, so a text that is found
    // may come from an earlier run. Before the Log folder exists the result is empty.
    std::string Log() const
    {
        std::string all;
        if (fs::is_directory(app_.path() / "Log"))
            for (const auto& entry : fs::directory_iterator(app_.path() / "Log"))
                all += Contents(entry.path());
        return all;
    }

    std::string SaveFolder() const { return save_.path().string(); }

    wxInitializer wx_;
    TempFolder app_;
    TempFolder save_;
    // The application refuses a second instance with the same executable name. The process id in
    // the name keeps test programs running in parallel from blocking each other.
    fs::path exe_ = Install(app_.path(), "tesrin-startup-" + std::to_string(::getpid()));
};

TEST_F(StartupTest, WithoutConfigFileEndsWithTheLoadFailure)
{
    const auto lines = Run({}, "ok");
    EXPECT_TRUE(Contains(lines, Dialog(Title, "設定をロードできませんでした\\nアプリケーションを終了します")))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(Contains(lines, "oninit\t0"));
    EXPECT_NE(Log().find("アプリケーションを起動します (0.0.4)"), std::string::npos);
    EXPECT_NE(Log().find("設定データが存在しません"), std::string::npos);
}

TEST_F(StartupTest, ResetSwitchIsHonouredInAnyPositionAndOnlyInItsExactSpelling)
{
    struct Case {
        std::vector<std::string> args;
        bool reset;
    };
    const Case cases[] = {
        {{"--reset-config"}, true},
        {{"--verbose", "--reset-config", "extra"}, true},
        {{"--Reset-Config"}, false},
        {{"-reset-config"}, false},
    };
    for (const Case& c : cases) {
        // A successful reset stores a config.ini. Left in place, it would let a later case without
        // the switch load it and get past the expected failure.
        fs::remove(app_.path() / "config.ini");
        // With a reset the answers go to the password, the folder, the missing-station message and
        // the closing question, in that order. Without one, the first dialog is the load failure,
        // a message box, for which the driver turns any answer other than yes or no into OK.
        const auto lines = Run(c.args, "password:" + Password + ";folder:" + SaveFolder() + ";ok;yes");
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(Contains(lines, "oninit\t1"), c.reset) << ::testing::PrintToString(lines);
        if (!c.reset)
            continue;
        EXPECT_TRUE(Contains(lines, "frame\t" + Title + "\t一覧,設定,ログ"));
        MyConfig stored(false, wxString::FromUTF8(app_.path().string()));
        ASSERT_TRUE(stored.Load());
        EXPECT_EQ(stored.save_folder.utf8_string(), SaveFolder());
        EXPECT_EQ(stored.bulk_settings, "4,2,6,1,1,1,1,0,0,0,1");
        EXPECT_TRUE(stored.CheckPassword(Password));
    }
}

TEST_F(StartupTest, CancelledLoginEndsSilently)
{
    const auto lines = Run({"--reset-config"}, "cancel");
    // Comparing the complete output also proves that no further dialog followed. The word searched
    // in the log occurs in both the success and the failure entry for a login, so neither may have
    // been written.
    EXPECT_EQ(lines, (std::vector<std::string>{Dialog(Title, "パスワードを入力してください"), "oninit\t0"}));
    EXPECT_EQ(Log().find("ログイン"), std::string::npos) << Log();
}

TEST_F(StartupTest, WrongPasswordEndsAfterOneAttempt)
{
    // The second answer would log in if the password were asked again. Instead it goes to the
    // error message, where it merely acts as OK.
    const auto lines = Run({"--reset-config"}, "password:418351;password:" + Password);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         Dialog(Title, "パスワードを入力してください"),
                         Dialog(Title, "パスワードが間違っています\\nアプリケーションを終了します"),
                         "oninit\t0"}));
    EXPECT_NE(Log().find("アプリケーションのログインに失敗しました"), std::string::npos);
}

TEST_F(StartupTest, SaveFolderDialogRefusesMissingFolders)
{
    struct Case {
        std::string answer;
        std::string message;
        bool logged;
    };
    // The case that must not log comes first, because the log is kept between runs: once the
    // second case has written its entry, a later search would find it whatever the current run
    // did. "folder:" enters an empty path.
    const Case cases[] = {
        {"cancel", "録画ファイルの保存先が設定されませんでした\\nアプリケーションを終了します", false},
        {"folder:", "保存先が存在しません\\nアプリケーションを終了します", true},
        {"folder:" + SaveFolder() + "/missing", "保存先が存在しません\\nアプリケーションを終了します", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto lines = Run({"--reset-config"}, "password:" + Password + ";" + c.answer + ";ok");
        EXPECT_EQ(lines, (std::vector<std::string>{
                             Dialog(Title, "パスワードを入力してください"),
                             Dialog(Title, "録画ファイルの保存先を設定してください"),
                             Dialog(Title, c.message), "oninit\t0"}));
        EXPECT_EQ(Log().find("\u4fdd\u5b58\u5148\u304c\u5b58\u5728\u3057\u307e\u305b\u3093") != std::string::npos,
                  c.logged);
    }
}

TEST_F(StartupTest, ConfiguredFolderSkipsTheDialogUntilItDisappears)
{
    // Only prepares the next run by storing the save folder in config.ini.
    Run({"--reset-config"}, "password:" + Password + ";folder:" + SaveFolder() + ";ok;yes");

    // Existing folder: straight to the main window; refusing to quit keeps it.
    auto lines = Run({}, "password:" + Password + ";ok;no");
    // The exact list shows that the folder dialog was skipped. "ok" dismisses the station message
    // and "no" refuses to quit, after which the driver forces the window shut without another
    // question.
    EXPECT_EQ(lines, (std::vector<std::string>{Dialog(Title, "パスワードを入力してください"), NoStation, "oninit\t1",
                                               "frame\t" + Title + "\t一覧,設定,ログ",
                                               Dialog("終了", "本当に終了しますか？"), "close refused"}));
    const std::string log = Log();
    EXPECT_NE(log.find("アプリケーションにログインしました"), std::string::npos);
    EXPECT_NE(log.find("アプリケーションを開始しました"), std::string::npos);
    EXPECT_NE(log.find("アプリケーションを終了します"), std::string::npos);

    // The folder is gone: the dialog comes back.
    fs::remove_all(save_.path());
    lines = Run({}, "password:" + Password + ";cancel;ok");
    EXPECT_TRUE(Contains(lines, Dialog(Title, "録画ファイルの保存先を設定してください")))
        << ::testing::PrintToString(lines);
    // Puts the folder back so that save_ names an existing folder again when it is destroyed.
    fs::create_directories(save_.path());
}

TEST_F(StartupTest, SecondInstanceOfTheSameExecutableNameIsRefused)
{
    auto first = Start(exe_, {"--reset-config"}, "hold");
    // Waiting for the password dialog makes sure the first instance is past its own start-up
    // check. Otherwise the second could come first and be the one accepted.
    ASSERT_TRUE(first->WaitForLine("パスワードを入力してください", 60s)) << first->Output();

    const std::string name = exe_.filename().string();
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        std::string name;
        bool refused;
    };
    // The upper-case name must be refused, so the comparison ignores case. The "-copy" name must
    // pass, so a shared beginning isn't enough.
    const Case cases[] = {{name, true}, {upper, true}, {name + "-copy", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder other;
        // Each copy runs from a different folder, so a refusal can only come from the name.
        // "cancel" ends both outcomes: it dismisses the refusal message or cancels the login.
        auto second = Start(Install(other.path(), c.name), {"--reset-config"}, "cancel");
        ASSERT_NE(second->Wait(60s), -1);
        EXPECT_EQ(Contains(second->Lines(), Dialog(Title, "アプリケーションは既に起動しています")), c.refused)
            << second->Output();
    }
    // The first instance is still waiting for its password.
    first->Kill();
}

}  // namespace
