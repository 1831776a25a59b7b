// The run report and its table beside the manifest: every recording the
// manifest lists, with the manifest's digest; the outcomes in the log's
// words; names from the camera escaped in the page and guarded in the
// table; the run's facts; recordings the run did not reach; and a report
// that cannot be written.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files.h"
#include "Recorders.h"
#include "collection/RunReport.h"
#include "collection/SafeFileOps.h"
#include "collection/VerifiedCollection.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using testfiles::CsvRecords;
using testfiles::Read;
using testfiles::Write;

std::string Sha256Hex(const std::string& content)
{
    Sha256 hash;
    hash.Update(std::as_bytes(std::span(content)));
    return HexText(hash.Finish());
}

RunFacts Facts(const fs::path& root, const fs::path& destination)
{
    return {{1, 3},
            {"10001", "U00001"},
            0x0215,
            "PC-CENTRAL-07",
            "0.0.4",
            wxDateTime(1, wxDateTime::Mar, 2025, 10, 15, 0),
            wxDateTime(1, wxDateTime::Mar, 2025, 10, 17, 42),
            false,
            SameNamePolicy::Skip,
            root,
            destination};
}

// The line of the page that holds the cell.
std::string LineWith(const std::string& html, const std::string& cell)
{
    const std::size_t at = html.find(cell);
    if (at == std::string::npos)
        return "no line with " + cell;
    const std::size_t begin = html.rfind('\n', at) + 1;
    return html.substr(begin, html.find('\n', at) - begin);
}

TEST(RunReport, ListsEveryRecordingOfTheManifestWithItsOutcome)
{
    struct Row {
        fs::path file;                  // below DCIM
        std::string there;              // a file under its name at the destination already
        std::string outcome, saved_as;  // as the table has them
        std::string csv_file = "";      // the table's cell for the name, where it is guarded
        std::string html_file = "";     // the page's cell for the name, where it differs
        std::string detail = "";
    };
    const std::string recording = "the recording's bytes";
#ifdef _WIN32
    // Windows names hold no quotation marks or angle brackets.
    const std::string hostile = "101MEDIA/&lt;b&gt;&'.MP4";
    const std::string hostile_html = "101MEDIA/&amp;lt;b&amp;gt;&amp;&#39;.MP4";
    const std::string quoting = "102MEDIA/a,b.MP4";
    const std::string quoting_html = quoting;
#else
    const std::string hostile = "101MEDIA/<b onclick=\"alert('x')\">&.MP4";
    const std::string hostile_html = "101MEDIA/&lt;b onclick=&quot;alert(&#39;x&#39;)&quot;&gt;&amp;.MP4";
    const std::string quoting = "102MEDIA/a,\"b\".MP4";
    const std::string quoting_html = "102MEDIA/a,&quot;b&quot;.MP4";
#endif
    const Row rows[] = {
        {"100MEDIA/REC0001.MP4", "", "収集しました", "100MEDIA/REC0001.MP4"},
        {"100MEDIA/REC0002.MP4", recording, "保存済みのファイルと同一です", "100MEDIA/REC0002.MP4"},
        {"100MEDIA/REC0003.MP4", "an earlier recording", "別の名前で収集しました", "100MEDIA/REC0003 (2).MP4", "", "",
         "同じ名前の別のファイルがあるため、別の名前で保存しました"},
        {"100MEDIA/.tesrin-partial-0123456789abcdef", "", "カメラに残しました", "", "", "", "一時ファイル用の名前です"},
        {hostile, "", "収集しました", hostile, "", hostile_html},
        {quoting, "", "収集しました", quoting, "", quoting_html},
        {"=1+2.MP4", "", "収集しました", "=1+2.MP4", "'=1+2.MP4"},
        {"+SUM(1).MP4", "", "収集しました", "+SUM(1).MP4", "'+SUM(1).MP4"},
        {"-2.MP4", "", "収集しました", "-2.MP4", "'-2.MP4"},
        {"@A1.MP4", "", "収集しました", "@A1.MP4", "'@A1.MP4"},
    };
    LogRecorder log;
    TempFolder temp;
    const fs::path root = temp.path() / "camera" / "DCIM" / "";
    const fs::path destination = temp.path() / "save" / "10001" / "U00001";
    std::vector<fs::path> files;
    for (const Row& row : rows) {
        Write(root / row.file, recording);
        if (!row.there.empty())
            Write(destination / row.file, row.there);
        files.push_back(root / row.file);
    }
    fs::create_directories(destination);
    const RunFacts facts = Facts(root, destination);
    VerifiedCollection collection(L"[1:3] ", root, destination, false, SameNamePolicy::Skip, {}, facts.start);
    const CollectionSummary summary = collection.Run(files, [] {}, [] { return false; });
    ASSERT_EQ(summary.handled, 9);
    const RunEnding ending{IncompleteRunCauses(summary, true, false), L"ファイル収集を中断しました (9/10)", false};
    const RunReport report(facts, files, summary, collection.Manifest(), ending);

    std::error_code ec;
    ASSERT_TRUE(report.Write(ec)) << ec.message();

    // Beside the manifest, under its name.
    EXPECT_EQ(report.HtmlPath(), destination / "20250301-101500.html");
    EXPECT_EQ(report.CsvPath(), destination / "20250301-101500.csv");
    EXPECT_EQ(testfiles::RunReports(destination),
              (std::vector<fs::path>{destination / "20250301-101500.csv", destination / "20250301-101500.html"}));
    // The table lists what the manifest lists, with the same digests (names
    // that a spreadsheet would take for formulas guarded).
    const auto listed = testfiles::ManifestEntries(destination);
    ASSERT_EQ(listed.size(), 9u);
    const auto records = CsvRecords(Read(report.CsvPath()));
    ASSERT_EQ(records.size(), std::size(rows) + 1) << Read(report.CsvPath());
    EXPECT_EQ(records[0], (std::vector<std::string>{"番号", "ファイル (DCIM以下)", "サイズ (バイト)", "更新日時 (録画日時)",
                                                    "SHA-256", "結果", "保存先の名前", "詳細"}));
    const std::string html = Read(report.HtmlPath());
    std::size_t listed_rows = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const std::vector<std::string>& cells = records[i + 1];
        ASSERT_EQ(cells.size(), 8u) << row.file;
        const std::string file = row.csv_file.empty() ? row.file.generic_string() : row.csv_file;
        const std::string saved_as = row.csv_file.empty() || row.saved_as.empty() ? row.saved_as : row.csv_file;
        EXPECT_EQ(cells[0], std::to_string(i + 1));
        EXPECT_EQ(cells[1], file);
        EXPECT_EQ(cells[2], std::to_string(recording.size())) << row.file;
        EXPECT_EQ(cells[3].size(), 19u) << row.file << ": " << cells[3];
        EXPECT_EQ(cells[5], row.outcome) << row.file;
        EXPECT_EQ(cells[6], saved_as) << row.file;
        EXPECT_EQ(cells[7], row.detail) << row.file;
        if (!row.saved_as.empty()) {
            ++listed_rows;
            ASSERT_TRUE(listed.count(row.saved_as)) << row.saved_as;
            EXPECT_EQ(cells[4], listed.at(row.saved_as)) << row.file;
            EXPECT_EQ(cells[4], Sha256Hex(recording)) << row.file;
        } else {
            EXPECT_EQ(cells[4], "") << row.file;
        }
        // The page's row holds the same.
        const std::string html_file = row.html_file.empty() ? row.file.generic_string() : row.html_file;
        const std::string line = LineWith(html, "<td class=\"name\">" + html_file + "</td>");
        EXPECT_NE(line.find(">" + row.outcome + "<"), std::string::npos) << line;
        EXPECT_NE(line.find(">" + cells[4] + "<"), std::string::npos) << line;
        EXPECT_NE(line.find(">" + row.detail + "<"), std::string::npos) << line;
    }

    EXPECT_EQ(listed_rows, listed.size());

    // A page that shows nothing but itself: no script, nothing fetched.
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    for (const char* foreign : {"<script", "<link", "<img", "<iframe", "src=", "href=", "url(", "@import"})
        EXPECT_EQ(html.find(foreign), std::string::npos) << foreign;
    // The run's facts, its end and its manifest with the manifest file's digest.
    const std::string manifest_name = collection.Manifest().Path().filename().string();
    const std::string shown[] = {
          "<th>カメラID</th><td>10001</td>", "<th>ユーザーID</th><td>U00001</td>", "<th>FWバージョン</th><td>0215</td>",
          "<td>ドッキングステーション1 ポート3 ([1:3])</td>", "<th>PC名</th><td>PC-CENTRAL-07</td>",
          "<td>Tesrin 8-Port Docking Station 0.0.4</td>", "<th>開始日時</th><td>2025/03/01 10:15:00</td>",
          "<th>終了日時</th><td>2025/03/01 10:17:42</td>", "<th>保存方法</th><td>コピー</td>",
          "<th>同一ファイル名の扱い</th><td>スキップ</td>",
          "<td class=\"name\">" + fs::path(destination).make_preferred().string() + "</td>",
          "<p class=\"ending\">収集できない名前のファイルがあります</p>",
          "<p class=\"ending\"><strong>ファイル収集を中断しました (9/10)</strong></p>",
          "<td>9 件 (収集 7 件、保存済みと同一 1 件、別の名前で収集 1 件)</td>",
          "<th>収集できなかったファイル</th><td>1 件</td>",
          "<td class=\"name\">20250301-101500.sha256</td>",
          "<td class=\"hash\">" + Sha256Hex(Read(collection.Manifest().Path())) + "</td>"};
    for (const std::string& fact : shown)
        EXPECT_NE(html.find(fact), std::string::npos) << fact;
    EXPECT_EQ(manifest_name, "20250301-101500.sha256");
}

// Recordings after the end of a run are on the camera still, for the run's
// cause; a run that listed nothing has its report under the name its
// manifest would have had, and says that there is none.
TEST(RunReport, RecordingsTheRunDidNotReachStayOnTheCamera)
{
    struct Row {
        bool camera_gone;
        std::string detail;
    };
    const Row rows[] = {
        {true, "カメラが切断されました"},
        {false, "収集を中断したため、処理していません"},
    };
    TempFolder temp;
    const fs::path root = temp.path() / "DCIM" / "";
    const fs::path destination = temp.path() / "save";
    const std::vector<fs::path> files = {root / "100MEDIA" / "REC0001.MP4", root / "REC0002.MP4"};
    for (const Row& row : rows) {
        const RunFacts facts = Facts(root, destination);
        const RunManifest none(destination, facts.start);
        const RunReport report(facts, files, CollectionSummary{}, none, {{}, L"ファイル収集を中断しました (0/2)", row.camera_gone});

        ASSERT_EQ(report.Rows().size(), 2u);
        EXPECT_EQ(report.Rows()[0].file, "100MEDIA/REC0001.MP4");
        EXPECT_EQ(report.Rows()[1].file, "REC0002.MP4");
        for (const ReportRow& line : report.Rows()) {
            EXPECT_EQ(line.outcome, ReportRow::Outcome::LeftOnCamera);
            EXPECT_EQ(line.detail, row.detail);
            EXPECT_EQ(line.sha256, "");
        }
        EXPECT_EQ(report.HtmlPath(), destination / "20250301-101500.html");
        EXPECT_NE(report.Html().find("<td>なし (ハッシュ値を一覧に書き込んだファイルはありません)</td>"), std::string::npos);
    }
}

// A file in the way of the page: the page is not written, and nothing of it
// is left; the table beside it still is.
TEST(RunReport, ReportThatCannotBeWrittenSaysWhyAndLeavesNothingBehind)
{
    LogRecorder log;
    TempFolder temp;
    const fs::path root = temp.path() / "camera" / "DCIM" / "";
    const fs::path destination = temp.path() / "save";
    Write(root / "REC0001.MP4", "recording");
    const RunFacts facts = Facts(root, destination);
    VerifiedCollection collection(L"[1:3] ", root, destination, false, SameNamePolicy::Skip, {}, facts.start);
    const std::vector<fs::path> files = {root / "REC0001.MP4"};
    const CollectionSummary summary = collection.Run(files, [] {}, [] { return false; });
    const RunReport report(facts, files, summary, collection.Manifest(), {{}, L"ファイル収集が完了しました (1/1)"});
    fs::create_directories(report.HtmlPath() / "in the way");

    std::error_code ec;
    EXPECT_FALSE(report.Write(ec));

    EXPECT_TRUE(ec);
    EXPECT_TRUE(fs::is_directory(report.HtmlPath()));
    EXPECT_EQ(testfiles::ReportTableEntries(report.CsvPath()), testfiles::ManifestEntries(destination));
    for (const fs::path& file : testfiles::FilesBelow(destination))
        EXPECT_FALSE(IsPartialName(file.filename())) << file;
}

TEST(RunReport, KnowsItsNames)
{
    const std::pair<const char*, bool> rows[] = {
        {"20251209-170509.html", true},       {"20251209-170509 (2).csv", true}, {"20251209-170509.sha256", false},
        {"20251209-170509.htm", false},       {"REC0001.html", false},           {"20251209-170509 (x).csv", false},
    };
    for (const auto& [name, report] : rows)
        EXPECT_EQ(IsRunReportName(name), report) << name;
}

}  // namespace
