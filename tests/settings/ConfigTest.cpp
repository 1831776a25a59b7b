/*
 * Exercises the path of the settings from MyConfig's fields through XML and Base64 to the single
 * data line of config.ini, and back. The ConfigData tests call the encoder and decoder directly;
 * the ConfigTest fixture gives the others an empty temporary root, where they plant a file, load
 * it, and compare fields, log messages or bytes. Expected XML is put together by hand, so a
 * changed default, element order or indentation fails here. Changes to a MyConfig reach the file
 * through Save or ChangePassword, or by constructing with reset, so a test must do one of these
 * before it examines stored output. Tests that need a write to fail are built on Unix only.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <wx/base64.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/textbuf.h>

#include "settings/ConfigData.h"
#include "settings/MyConfig.h"
#include "settings/PasswordRecord.h"
#ifdef __unix__
#include "tests/support/FileSizeLimit.h"
#endif

namespace fs = std::filesystem;

namespace {

std::string U8(const wxString& text)
{
    return text.utf8_string();
}

// The explicit length keeps an embedded NUL from ending the text early. FromUTF8 gives an empty
// string for ill-formed input, so pass well-formed UTF-8 here and use Base64 below for broken
// bytes.
wxString W(const std::string& utf8)
{
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

// Collects what is logged while it exists.
class LogCapture : public wxLog {
public:
    // SetActiveTarget returns the target it replaces, which the destructor puts back. Nested
    // captures therefore have to end in reverse order, as scopes do; otherwise a destroyed capture
    // could stay the active target.
    LogCapture() : previous_(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(previous_); }

    // Both vectors grow by one per record, so the same index in each describes the same message.
    std::vector<std::string> messages;
    std::vector<wxLogLevel> levels;

protected:
    // Overriding at the record stage takes the message before wxLog adds a time stamp or a level
    // prefix, so tests can compare the bare text.
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        messages.push_back(U8(msg));
        levels.push_back(level);
    }

private:
    wxLog* previous_;
};

// The end of a line in a text file written on this system.
std::string Eol()
{
    return wxString(wxTextBuffer::GetEOL()).ToStdString();
}

// The defaults with the given password record, byte for byte.
std::string DefaultDocument(const std::string& record)
{
    // Callers compare the whole string, so spaces and line feeds count. An empty save folder is
    // expected as an opening and a closing tag, not as a self-closing element.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<config version=\"3\">\n"
           "  <アプリケーション>\n"
           "    <自動サスペンド抑止>はい</自動サスペンド抑止>\n"
           "    <パスワード>" + record + "</パスワード>\n"
           "    <録画ファイル>\n"
           "      <同一ファイル名の扱い>スキップ</同一ファイル名の扱い>\n"
           "      <保存方法>コピー</保存方法>\n"
           "      <保存先フォルダ></保存先フォルダ>\n"
           "    </録画ファイル>\n"
           "  </アプリケーション>\n"
           "  <カメラ>\n"
           "    <一括設定>4,2,6,1,1,1,1,0,0,0,1</一括設定>\n"
           "    <時刻同期>いいえ</時刻同期>\n"
           "  </カメラ>\n"
           "</config>\n";
}

// A document as an older version wrote it, with the given pieces.
std::string OldDocument(const std::string& version, const std::string& bulk,
                        const std::string& password)
{
    // The same-name policy, save method and folder differ from the defaults, so a test can tell
    // this document from one written by a reset.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<config version=\"" + version + "\">\n"
           "  <アプリケーション>\n"
           "    <自動サスペンド抑止>はい</自動サスペンド抑止>\n"
           "    <パスワード>" + password + "</パスワード>\n"
           "    <録画ファイル>\n"
           "      <同一ファイル名の扱い>上書き</同一ファイル名の扱い>\n"
           "      <保存方法>移動</保存方法>\n"
           "      <保存先フォルダ>/srv/録画</保存先フォルダ>\n"
           "    </録画ファイル>\n"
           "  </アプリケーション>\n"
           "  <カメラ>\n"
           "    <一括設定>" + bulk + "</一括設定>\n"
           "    <時刻同期>いいえ</時刻同期>\n"
           "  </カメラ>\n"
           "</config>\n";
}

// Takes raw bytes and does not go through EncodeConfigData. That gives the tests an independent
// expected value and lets them wrap bytes that are not valid UTF-8.
std::string Base64(const std::string& bytes)
{
    return U8(wxBase64Encode(bytes.data(), bytes.size()));
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // create_directory returns false when the folder already exists, so a name collision draws
        // another number and the test starts in a folder of its own.
        std::random_device random;
        do {
            root_ = fs::temp_directory_path() / ("tesrin-config-" + std::to_string(random()));
        } while (!fs::create_directory(root_));
        folder_ = root_ / "app";  // missing on purpose: the store creates it
    }
    void TearDown() override
    {
        // With an error_code a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    wxString Folder() const { return W(folder_.string()); }
    fs::path File() const { return folder_ / "config.ini"; }

    // Reads in binary so that CR LF stays visible on Windows. A missing file gives an empty
    // string, the same as an empty file.
    std::string FileBytes() const
    {
        std::ifstream in(File(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Replaces the whole file. The folder has to be made first, since SetUp leaves it missing, and
    // the temporary stream closes at the end of its statement, so the bytes are there for the next
    // reader.
    void WriteFile(const std::string& bytes) const
    {
        fs::create_directories(folder_);
        std::ofstream(File(), std::ios::binary) << bytes;
    }

    // Stores a document the way the store does.
    void StoreDocument(const std::string& xml) const
    {
        WriteFile("data=" + U8(EncodeConfigData(W(xml))) + "\n");
    }

    // The document in the file, which must hold exactly one data line (ended
    // the system's way: CR LF on Windows).
    std::string StoredDocument() const
    {
        const std::string bytes = FileBytes();
        const std::string prefix = "data=";
        const std::string end = Eol();
        // The first line feed must also be the last byte, which rules out a second line:
        // "data=QUJD\n" has 10 bytes and its line feed at 9. The prefix test must stay first,
        // because in an empty file npos equals size() - 1 and the second test alone would pass.
        if (bytes.rfind(prefix, 0) != 0 || bytes.find('\n') != bytes.size() - 1 || !bytes.ends_with(end)) {
            ADD_FAILURE() << "not one data line: " << bytes;
            return std::string();
        }
        wxString xml;
        // Cuts out what lies between prefix and line end: for "data=QUJD\n" that is 10 - 5 - 1 = 4
        // characters. If decoding fails the test is marked failed and goes on with an empty
        // document.
        EXPECT_TRUE(
            DecodeConfigData(W(bytes.substr(prefix.size(), bytes.size() - prefix.size() - end.size())), xml));
        return U8(xml);
    }

    // Declared first, so wxWidgets is initialised before the other members exist and shut down
    // only after TearDown and their destruction.
    wxInitializer init_;
    fs::path root_;
    fs::path folder_;
};

TEST(ConfigData, EncodesUtf8AsOneLineOfBase64AndDecodesItBack)
{
    // Long enough that a line-wrapping encoder would break it.
    wxString text = W("<保存先フォルダ>/srv/録画 & \"x\" 😀</保存先フォルダ>\n");
    // Four doublings make 16 copies of the text.
    for (int i = 0; i < 4; ++i)
        text += text;

    const wxString encoded = EncodeConfigData(text);
    // regex_match has to cover the whole string, so one line break anywhere in the output fails
    // it.
    EXPECT_TRUE(std::regex_match(U8(encoded), std::regex("[A-Za-z0-9+/]+={0,2}")));
    EXPECT_EQ(encoded.length() % 4, 0u);
    EXPECT_EQ(U8(encoded), Base64(U8(text)));

    wxString decoded;
    ASSERT_TRUE(DecodeConfigData(encoded, decoded));
    EXPECT_EQ(U8(decoded), U8(text));
}

TEST(ConfigData, RejectsAnythingButStrictBase64OfWellFormedUtf8)
{
    const std::string good = Base64("<config version=\"3\"/>");
    // The cases up to the missing padding break the Base64 itself: "ab" encodes to "YWI=", and
    // "YWI" without its "=" is refused. From the stray byte on, the Base64 is correct and only the
    // decoded bytes are ill-formed UTF-8: ED A0 80 would be the surrogate U+D800, and F4 90 80 80
    // would be U+110000, one past the last code point.
    const struct {
        const char* what;
        wxString value;
    } cases[] = {
        {"space", W(good.substr(0, 8) + " " + good.substr(8))},
        {"line feed", W(good.substr(0, 8) + "\n" + good.substr(8))},
        {"CR LF at the end", W(good + "\r\n")},
        {"tab", W(good.substr(0, 4) + "\t" + good.substr(4))},
        {"non-ASCII letter", W(good.substr(0, 4) + "あ" + good.substr(4))},
        {"embedded NUL", W(good) + wxUniChar(0) + W(good)},
        {"URL-safe alphabet", W("PD94-_==")},
        {"missing padding", W(Base64("ab").substr(0, 3))},
        {"stray byte", W(Base64("<a>\xff</a>"))},
        {"lone continuation byte", W(Base64("\x80"))},
        {"overlong slash", W(Base64("\xc0\xaf"))},
        {"overlong three-byte form", W(Base64("\xe0\x80\xaf"))},
        {"encoded surrogate", W(Base64("\xed\xa0\x80"))},
        {"above U+10FFFF", W(Base64("\xf4\x90\x80\x80"))},
        {"truncated sequence", W(Base64("\xe3\x81"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A known starting value shows that a refused input leaves the output argument untouched.
        wxString xml = "unchanged";
        EXPECT_FALSE(DecodeConfigData(c.value, xml));
        EXPECT_EQ(xml, "unchanged");
    }
}

TEST_F(ConfigTest, DefaultDocumentIsWrittenExactly)
{
    MyConfig config(false, Folder());

    ASSERT_TRUE(IsPasswordRecord(config.password)) << U8(config.password);
    // The password record is salted, so the expected document takes it from the object instead of
    // spelling it out.
    EXPECT_EQ(U8(config.BuildXml()), DefaultDocument(U8(config.password)));
    // Without reset the folder is created but nothing is written yet.
    EXPECT_TRUE(fs::is_directory(folder_));
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(U8(config.ConfigFilePath()), File().string());
}

TEST_F(ConfigTest, ResetReplacesTheFileByOneDataLineHoldingTheDefaults)
{
    StoreDocument(OldDocument("2", "1,1,1,1,1,1,1,1,1", "abc123"));

    std::string record;
    {
        // No Save follows: constructing with true is all it takes to replace the file planted
        // above.
        MyConfig config(true, Folder());
        record = U8(config.password);
    }
    const std::string bytes = FileBytes();
    EXPECT_TRUE(std::regex_match(bytes, std::regex("data=[A-Za-z0-9+/]+={0,2}" + Eol()))) << bytes;
    EXPECT_EQ(StoredDocument(), DefaultDocument(record));

    MyConfig loaded(false, Folder());
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(U8(loaded.BuildXml()), DefaultDocument(record));
    EXPECT_TRUE(loaded.CheckPassword("418350"));
}

TEST_F(ConfigTest, LoadFailsWithoutAValidDocument)
{
    const std::string absent = "設定データが存在しません";
    // A complete, loadable document. The cases below damage it after character 40, so the damage
    // alone explains the refusal.
    const std::string valid = Base64(OldDocument("3", "4,2,6,1,1,1,1,0,0,0,1", "418350"));
    const std::string xml_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // An absent file means none is created, and the log column lists exactly the messages
    // expected. A missing entry and the stored absence marker are reported as absent data, while a
    // value that is present but unusable is refused without a message from Load.
    const struct {
        const char* what;
        std::optional<std::string> file;
        std::vector<std::string> log;
    } cases[] = {
        {"no file", std::nullopt, {absent}},
        {"no data entry", "other=1\n", {absent}},
        {"absence marker stored", "data=DEADBEEF\n", {absent}},
        {"space in the Base64", "data=" + valid.substr(0, 40) + " " + valid.substr(40) + "\n", {}},
        // "\n" is wxFileConfig's escape for a line break inside a value.
        {"line break in the Base64", "data=" + valid.substr(0, 40) + "\\n" + valid.substr(40) + "\n", {}},
        {"non-ASCII in the value", "data=" + valid.substr(0, 40) + "é" + valid.substr(40) + "\n", {}},
        {"malformed XML", "data=" + Base64(xml_head + "<config version=\"3\"><カメラ></config>") + "\n", {}},
        {"root not config", "data=" + Base64(xml_head + "<settings version=\"3\"/>") + "\n", {}},
        {"no version", "data=" + Base64(xml_head + "<config/>") + "\n", {}},
        {"empty version", "data=" + Base64(xml_head + "<config version=\"\"/>") + "\n", {}},
        // Nothing of the INI parser's complaints reaches the log.
        {"junk lines", "[unclosed\nno equals sign\n[g] trailing\ndata\n", {absent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        if (c.file)
            WriteFile(*c.file);

        // Set up before the MyConfig, so messages from its constructor would be caught as well.
        LogCapture log;
        MyConfig config(false, Folder());
        EXPECT_FALSE(config.Load());
        EXPECT_EQ(log.messages, c.log);
        EXPECT_EQ(config.version, "3");
    }
}

TEST_F(ConfigTest, VersionTwoGainsTheTwoNewBulkPositionsOtherVersionsStayAsTheyAre)
{
    // Version 2 has nine bulk values and gains ",0,1" at the end, making eleven, and its version
    // becomes 3. Version 3 keeps its own last two values. An unknown version such as "4 beta" is
    // accepted, and both its text and its short bulk list are kept and saved back unchanged.
    const struct {
        std::string version, bulk, loaded_version, loaded_bulk;
    } cases[] = {
        {"2", "1,2,3,4,5,6,7,8,0", "3", "1,2,3,4,5,6,7,8,0,0,1"},
        {"3", "1,2,3,4,5,6,7,8,0,1,4", "3", "1,2,3,4,5,6,7,8,0,1,4"},
        {"4 beta", "7,7", "4 beta", "7,7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        StoreDocument(OldDocument(c.version, c.bulk, "418350"));

        MyConfig config(false, Folder());
        ASSERT_TRUE(config.Load());
        EXPECT_EQ(U8(config.version), c.loaded_version);
        EXPECT_EQ(U8(config.bulk_settings), c.loaded_bulk);

        config.Save();
        const std::string xml = StoredDocument();
        EXPECT_NE(xml.find("<config version=\"" + c.loaded_version + "\">"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<一括設定>" + c.loaded_bulk + "</一括設定>"), std::string::npos) << xml;
    }
}

TEST_F(ConfigTest, LoadFindsElementsInAnyOrderAndKeepsDefaultsOfMissingOnes)
{
    // No camera section; known names in the wrong place, unknown elements,
    // CDATA and an element without text.
    StoreDocument("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<config version=\"3\">\n"
                  "  <その他><一括設定>9,9</一括設定></その他>\n"
                  "  <アプリケーション>\n"
                  "    <録画ファイル>\n"
                  "      <保存先フォルダ><![CDATA[/srv/a & <b>]]></保存先フォルダ>\n"
                  "      <未知>x</未知>\n"
                  "      <同一ファイル名の扱い>上書き</同一ファイル名の扱い>\n"
                  "      <保存方法>移動</保存方法>\n"
                  "    </録画ファイル>\n"
                  "    <自動サスペンド抑止/>\n"
                  "    <時刻同期>はい</時刻同期>\n"
                  "  </アプリケーション>\n"
                  "</config>\n");

    MyConfig config(false, Folder());
    // Taken before Load, to show at the end that a document without a password element leaves the
    // constructor's record in place.
    const wxString default_record = config.password;
    ASSERT_TRUE(config.Load());

    EXPECT_EQ(U8(config.save_folder), "/srv/a & <b>");
    EXPECT_EQ(config.same_name_policy, SameNamePolicy::Overwrite);
    EXPECT_EQ(config.save_method, SaveMethod::Move);
    // An element that is present but empty counts as a value: its text is not "はい", so the setting
    // goes off although its default is on. Only a missing element keeps the default.
    EXPECT_FALSE(config.suppress_auto_suspend);
    // The "9,9" under the unknown element and the time sync value in the application section sit
    // in the wrong place, so both settings keep their defaults.
    EXPECT_EQ(U8(config.bulk_settings), "4,2,6,1,1,1,1,0,0,0,1");
    EXPECT_EQ(U8(config.time_sync), "いいえ");
    EXPECT_EQ(config.password, default_record);
}

TEST_F(ConfigTest, EveryFieldRoundTripsThroughTheFileWithMarkupCharactersEscaped)
{
    const std::string folder = "/srv/A & B <録画> \"q\" 'a'";
    std::string record;
    {
        MyConfig config(false, Folder());
        // Each value set here differs from its default, so the load below cannot pass by falling
        // back to defaults.
        config.time_sync = W("はい");
        config.bulk_settings = "0,1,2,3,4,5,6,7,8,9,10";
        config.save_folder = W(folder);
        config.save_method = SaveMethod::Move;
        config.same_name_policy = SameNamePolicy::Overwrite;
        config.suppress_auto_suspend = false;
        record = U8(config.password);
        config.Save();
    }
    // In element text the ampersand and angle brackets are escaped, while both kinds of quotes
    // stay as they are.
    EXPECT_NE(StoredDocument().find("<保存先フォルダ>/srv/A &amp; B &lt;録画&gt; \"q\" 'a'</保存先フォルダ>"),
              std::string::npos);

    MyConfig loaded(false, Folder());
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(U8(loaded.time_sync), "はい");
    EXPECT_EQ(U8(loaded.bulk_settings), "0,1,2,3,4,5,6,7,8,9,10");
    EXPECT_EQ(U8(loaded.save_folder), folder);
    EXPECT_EQ(loaded.save_method, SaveMethod::Move);
    EXPECT_EQ(loaded.same_name_policy, SameNamePolicy::Overwrite);
    EXPECT_FALSE(loaded.suppress_auto_suspend);
    EXPECT_EQ(U8(loaded.password), record);
}

// The typed settings read their stored text: exactly "移動" is move, exactly
// "スキップ" skip, exactly "はい" on; anything else is the other choice, and
// is written back as that choice's text.
TEST_F(ConfigTest, TypedSettingsReadTheirExactTextAndWriteTheirChoice)
{
    struct Row {
        std::string method, same_name, suspend;
        SaveMethod read_method;
        SameNamePolicy read_same_name;
        bool read_suspend;
        std::string written;
    };
    // The last row holds unrecognised text, which gives copy, overwrite and off. For the same-name
    // policy and the suspend setting this is not the default, so unknown text and a missing
    // element lead to different results.
    const Row rows[] = {
        {"移動", "スキップ", "はい", SaveMethod::Move, SameNamePolicy::Skip, true,
         "<自動サスペンド抑止>はい</自動サスペンド抑止><パスワード>"},
        {"コピー", "上書き", "いいえ", SaveMethod::Copy, SameNamePolicy::Overwrite, false,
         "<自動サスペンド抑止>いいえ</自動サスペンド抑止><パスワード>"},
        {"move", "skip", "yes", SaveMethod::Copy, SameNamePolicy::Overwrite, false,
         "<同一ファイル名の扱い>上書き</同一ファイル名の扱い><保存方法>コピー</保存方法>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        StoreDocument("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"3\"><アプリケーション>"
                      "<自動サスペンド抑止>" + row.suspend + "</自動サスペンド抑止><録画ファイル>"
                      "<同一ファイル名の扱い>" + row.same_name + "</同一ファイル名の扱い>"
                      "<保存方法>" + row.method + "</保存方法></録画ファイル></アプリケーション></config>\n");
        MyConfig config(false, Folder());
        ASSERT_TRUE(config.Load());
        EXPECT_EQ(config.save_method, row.read_method);
        EXPECT_EQ(config.same_name_policy, row.read_same_name);
        EXPECT_EQ(config.suppress_auto_suspend, row.read_suspend);
        config.Save();
        std::string xml = StoredDocument();
        // Removing indentation and line feeds lets one fragment span neighbouring elements. No
        // byte of a multi-byte UTF-8 character equals either of them, so the Japanese text stays
        // whole.
        std::erase_if(xml, [](char c) { return c == ' ' || c == '\n'; });
        EXPECT_NE(xml.find(row.written), std::string::npos) << xml;
    }
}

TEST_F(ConfigTest, PlainPasswordOfAnOlderFileIsHashedOnLoadAndNeverWrittenAgain)
{
    StoreDocument(OldDocument("2", "4,2,6,1,1,1,1,0,0", "abc123"));
    const std::string before = FileBytes();

    MyConfig config(false, Folder());
    ASSERT_TRUE(config.Load());
    EXPECT_TRUE(IsPasswordRecord(config.password)) << U8(config.password);
    EXPECT_EQ(FileBytes(), before);  // Load never writes

    EXPECT_TRUE(config.CheckPassword("abc123"));
    // Another letter case, a shortened form and a lengthened form must each be refused.
    for (const char* wrong : {"ABC123", "abc12", "abc1234"})
        EXPECT_FALSE(config.CheckPassword(wrong)) << wrong;

    config.Save();
    const std::string xml = StoredDocument();
    EXPECT_EQ(xml.find("abc123"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<パスワード>" + U8(config.password) + "</パスワード>"), std::string::npos);

    MyConfig reloaded(false, Folder());
    ASSERT_TRUE(reloaded.Load());
    EXPECT_EQ(reloaded.password, config.password);  // a record is kept as it is
}

TEST_F(ConfigTest, SetPasswordStoresAFreshRecordInMemoryOnly)
{
    MyConfig config(false, Folder());
    const wxString default_record = config.password;

    config.SetPassword("418350");
    EXPECT_NE(config.password, default_record);  // new salt for the same password

    config.SetPassword("Pass99");
    EXPECT_TRUE(config.CheckPassword("Pass99"));
    EXPECT_FALSE(config.CheckPassword("418350"));
    // SetPassword leaves the file alone; ChangePassword is the call that also stores.
    EXPECT_FALSE(fs::exists(File()));
}

// A file larger than any configuration is refused before anything reads it:
// its size alone decides, whatever it holds. The --reset-config start
// replaces it.
TEST_F(ConfigTest, OversizedFileIsRefusedUnreadAndResetReplacesIt)
{
    const std::string data_line = "data=" + U8(EncodeConfigData(W(DefaultDocument("abc123")))) + "\n";
    // Fills up with two-byte comment lines, which the INI parser skips, then sets the exact size.
    // A 1001-byte data line padded to 1004 grows to 1003 in one step, and resize adds a final "#".
    const auto padded = [&](std::uintmax_t size) {
        std::string text = data_line;
        while (text.size() + 2 <= size)
            text += "#\n";
        text.resize(size, '#');
        return text;
    };
    const struct {
        const char* what;
        // A function rather than ready content, because the file must be made after the loop has
        // cleared the folder, and the largest one is not built in memory.
        std::function<void()> make;
        bool loads;
        std::string log;
    } cases[] = {
        {"valid data padded to the limit", [&] { WriteFile(padded(MyConfig::kMaxFileSize)); }, true, ""},
        {"valid data one byte beyond", [&] { WriteFile(padded(MyConfig::kMaxFileSize + 1)); }, false,
         "設定ファイルが大きすぎます (1048577 バイト)"},
        // Reading or parsing this one would take minutes and gigabytes.
        {"sparse 4 GiB",
         [&] {
             WriteFile(data_line);
             // Extending the file this way adds zeros without writing them; 4 << 30 is 4294967296,
             // which needs the wider type because it overflows an int.
             fs::resize_file(File(), std::uintmax_t{4} << 30);
         },
         false, "設定ファイルが大きすぎます (4294967296 バイト)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        c.make();
        LogCapture log;
        MyConfig config(false, Folder());
        EXPECT_EQ(config.Load(), c.loads);
        EXPECT_EQ(log.messages, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
        if (c.loads) {
            EXPECT_TRUE(config.CheckPassword("abc123"));
        }
    }

    // The last one, replaced by the defaults.
    {
        // The loop clears the folder only at the start of a round, so the 4 GiB file is still
        // there for this reset to replace.
        MyConfig reset(true, Folder());
    }
    EXPECT_LT(fs::file_size(File()), 4096u);
    MyConfig loaded(false, Folder());
    EXPECT_TRUE(loaded.Load());
    EXPECT_TRUE(loaded.CheckPassword("418350"));
}

// A file of short junk lines just below the limit: read without a line in
// the log for each of them, refused only for having no data entry.
TEST_F(ConfigTest, JunkLinesBelowTheLimitLeaveOneLogLine)
{
    std::string junk;
    // The limit is 1048576 bytes, so this makes 524288 two-byte lines and ends exactly at the
    // limit, which the size check still admits.
    while (junk.size() + 2 <= MyConfig::kMaxFileSize)
        junk += "x\n";
    WriteFile(junk);
    LogCapture log;
    MyConfig config(false, Folder());
    EXPECT_FALSE(config.Load());
    EXPECT_EQ(log.messages, std::vector<std::string>{"設定データが存在しません"});
}

#ifdef __unix__
TEST_F(ConfigTest, FailedWriteKeepsThePreviousFileAndIsRetriedByTheNextSave)
{
    MyConfig config(true, Folder());
    const std::string before = FileBytes();
    config.save_folder = "/srv/new";
    {
        // The data line is far longer than 16 bytes, so the save cannot complete while this limit
        // exists.
        FileSizeLimit limit(16);
        LogCapture log;
        EXPECT_FALSE(config.Save());
        ASSERT_FALSE(log.levels.empty());
        EXPECT_EQ(log.levels.back(), wxLOG_Error);
    }
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
        << "temporary file left behind";
    // A failed Save does not roll the field back, so the next Save still has the change to write.
    EXPECT_EQ(U8(config.save_folder), "/srv/new");

    EXPECT_TRUE(config.Save());
    EXPECT_NE(StoredDocument().find("<保存先フォルダ>/srv/new</保存先フォルダ>"), std::string::npos);
}

// The file is written only when its data entry changes: a save of what the
// file already holds succeeds without a write, even where a write would fail.
TEST_F(ConfigTest, SaveWritesOnlyWhenTheDataEntryChanges)
{
    {
        MyConfig first(true, Folder());
    }
    const std::string before = FileBytes();
    const auto written_at = fs::last_write_time(File());

    MyConfig config(false, Folder());
    ASSERT_TRUE(config.Load());
    {
        FileSizeLimit limit(16);
        LogCapture log;
        // Success under the limit shows that no write was tried, since the data line would not
        // fit.
        EXPECT_TRUE(config.Save());  // the start-up save after the login
        EXPECT_TRUE(config.Save());
        EXPECT_TRUE(log.messages.empty());

        config.bulk_settings = "0,0,0,0,0,0,0,0,0,0,0";
        EXPECT_FALSE(config.Save());
    }
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(fs::last_write_time(File()), written_at);

    // The failed attempt must not count as stored; otherwise this Save would see nothing new and
    // skip the write.
    EXPECT_TRUE(config.Save());
    EXPECT_NE(StoredDocument().find("<一括設定>0,0,0,0,0,0,0,0,0,0,0</一括設定>"), std::string::npos);
}

// A password that cannot be stored is not taken: the previous one, which the
// file still holds for the next start, stays in force.
TEST_F(ConfigTest, PasswordChangeThatCannotBeStoredKeepsThePreviousPassword)
{
    MyConfig config(true, Folder());
    {
        FileSizeLimit limit(16);
        wxLogNull quiet;
        EXPECT_FALSE(config.ChangePassword("Pass99"));
    }
    // Unlike a field changed before a failed Save, the password goes back to the previous one when
    // storing fails, so memory and file agree.
    EXPECT_TRUE(config.CheckPassword("418350"));
    EXPECT_FALSE(config.CheckPassword("Pass99"));

    EXPECT_TRUE(config.ChangePassword("Pass99"));
    EXPECT_TRUE(config.CheckPassword("Pass99"));
    MyConfig stored(false, Folder());
    ASSERT_TRUE(stored.Load());
    EXPECT_TRUE(stored.CheckPassword("Pass99"));
}
#endif

}  // namespace
