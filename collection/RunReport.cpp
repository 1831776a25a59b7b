/*
 * Builds the report of a finished run and writes it as an HTML page and a CSV table beside the
 * recordings. The constructor turns the copier's results into one row per camera file, in the
 * order of the file list, and takes the digest of the manifest; Html and Csv only format these
 * rows, so both show the same facts. Write stores each under the manifest's base name with its own
 * extension. The report has to be constructed after the manifest's last line was added, or the
 * digest it shows would not match the finished list.
 */
#include "collection/RunReport.h"

#include <chrono>
#include <iterator>
#include <string_view>

#include "collection/ReportText.h"
#include "collection/SafeFileOps.h"
#include "collection/Sha256.h"
#include "collection/VerifiedCopier.h"
#include "platform/DurableFiles.h"
#include "platform/Files.h"
#include "settings/AppInfo.h"

namespace fs = std::filesystem;

namespace {

using namespace reporttext;
using Outcome = ReportRow::Outcome;


// Puts the separator only between two texts that both say something, so notes can be added one by
// one to a detail that may still be empty.
wxString JoinedDetail(const wxString& first, const wxString& second)
{
    if (first.empty())
        return second;
    if (second.empty())
        return first;
    return first + L" / " + second;
}

// Why the camera keeps a file that the run did not reach.
wxString NotReachedText(bool camera_gone)
{
    // The camera's absence is no file error of its own, so an empty error code goes with it.
    return camera_gone ? NotCollectedText(NotCollected::CameraGone, {}) : wxString(L"収集を中断したため、処理していません");
}

// Makes the row of a file the run dealt with. A file that is not listed returns early with the
// reason in its detail and no digest or saved name; a listed one gets both, and its detail gathers
// the notes on renaming, overwriting and a failed removal, in that order.
ReportRow RowOf(const FileReport& report, bool camera_gone)
{
    ReportRow row;
    row.file = PathUtf8(report.relative, true);
    if (report.stamp) {
        row.size = report.stamp->size;
        row.modified = TimeText(report.stamp->modified);
    }
    if (!report.Listed()) {
        row.outcome = Outcome::LeftOnCamera;
        switch (report.why) {
        case NotCollected::Mismatch:
            // Both digests go into the detail, because the SHA-256 column stays empty for a file
            // that was not verified.
            row.detail = Utf8(wxString::Format(L"ハッシュ値が一致しません (カメラ %s, 保存先 %s)", HexText(report.camera),
                                               HexText(report.on_disk)));
            break;
        // A canceled file gets the same wording as the files behind it that have no report at all.
        case NotCollected::Canceled:
            row.detail = Utf8(NotReachedText(camera_gone));
            break;
        default:
            row.detail = Utf8(NotCollectedText(report.why, report.ec));
        }
        return row;
    }
    row.sha256 = HexText(report.camera);
    row.saved_as = PathUtf8(report.saved_as, true);
    // The two paths are compared as they stand, so a file counts as renamed as soon as its saved
    // path differs in any way from its path on the camera.
    const bool renamed = report.saved_as != report.relative;
    wxString detail;
    if (report.kind == FileReport::Kind::AlreadyCollected) {
        row.outcome = Outcome::AlreadyThere;
        if (renamed)
            detail = L"同じ名前の別のファイルがあるため、別の名前で保存されています";
    } else if (renamed) {
        row.outcome = Outcome::Renamed;
        detail = L"同じ名前の別のファイルがあるため、別の名前で保存しました";
    } else {
        row.outcome = Outcome::Collected;
    }
    // Independent of the outcome above: the overwrite note is joined to a rename note if there is
    // one. It keeps the digest of the file that was replaced.
    if (report.replaced)
        detail = JoinedDetail(detail, wxString::Format(L"以前のファイル (%s) を上書きしました", HexText(*report.replaced)));
    // A move that left the camera's file on the camera.
    row.camera_keeps = report.why != NotCollected::None;
    // These reasons do not make the file uncollected: its outcome stays as set above, and only the
    // detail tells why the camera still has it.
    switch (report.why) {
    case NotCollected::ChangedSinceRead:
        detail = JoinedDetail(detail, L"読み取った後に変更されたため、カメラに残しました");
        break;
    case NotCollected::DeleteFailed:
        detail = JoinedDetail(detail, L"カメラから削除できませんでした (" + FileErrorText(report.ec) + ")");
        break;
    case NotCollected::CameraGone:
        detail = JoinedDetail(detail, L"カメラから削除できませんでした (" +
                                          NotCollectedText(NotCollected::CameraGone, {}) + ")");
        break;
    default:
        break;
    }
    row.detail = Utf8(detail);
    return row;
}

const char* OutcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Collected:
        return "収集しました";
    case Outcome::AlreadyThere:
        return "保存済みのファイルと同一です";
    case Outcome::Renamed:
        return "別の名前で収集しました";
    case Outcome::LeftOnCamera:
        // Leaves the switch for the last return, which also gives the function a value on every
        // path.
        break;
    }
    return "カメラに残しました";
}


// Sums over the rows. listed is always collected + already + renamed, and kept counts those of the
// listed files that are still on the camera, so it overlaps them; left stands apart. Two
// collected, one already there, one renamed and one left give listed = 4, left = 1.
struct Totals {
    long long listed = 0, collected = 0, already = 0, renamed = 0, left = 0, kept = 0;
    std::uintmax_t listed_bytes = 0;
};

// The eight headings for both formats. Their order must match the cells that Html writes one by
// one, the cells array in Csv and the col widths in Html; a new column has to be added in all four
// places.
constexpr const char* kColumns[] = {"番号",   "ファイル (DCIM以下)", "サイズ (バイト)", "更新日時 (録画日時)",
                                    "SHA-256", "結果",                "保存先の名前",    "詳細"};

// Laid out for printing: A4 landscape is 297 mm wide, less two margins of 12 mm leaves the 273 mm
// of max-width. The header group repeats the column headings on each printed page, and
// break-inside keeps a row from being split. The fixed table layout holds the column widths, so
// long names and digests, which have no spaces to break at, must be allowed to break anywhere.
constexpr const char* kStyle = R"(
@page { size: A4 landscape; margin: 12mm; }
html { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { font-family: "Yu Gothic", YuGothic, Meiryo, "Hiragino Sans", "Hiragino Kaku Gothic ProN", "Noto Sans CJK JP", "IPAGothic", sans-serif;
       font-size: 9.5pt; color: #000; background: #fff; margin: 0 auto; max-width: 273mm; line-height: 1.35; }
h1 { font-size: 15pt; margin: 0 0 3mm; }
h2 { font-size: 11.5pt; margin: 5mm 0 2mm; padding-bottom: 0.5mm; border-bottom: 0.4mm solid #000; break-after: avoid; page-break-after: avoid; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 0.25mm solid #777; padding: 0.8mm 1.5mm; text-align: left; vertical-align: top; }
th { background: #e8e8e8; font-weight: bold; }
table.facts th { width: 48mm; }
table.files { font-size: 7.5pt; table-layout: fixed; }
table.files thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
td.number { text-align: right; white-space: nowrap; }
.name { word-break: break-all; overflow-wrap: anywhere; }
.hash { font-family: Consolas, "Courier New", "MS Gothic", monospace; word-break: break-all; overflow-wrap: anywhere; }
tr.left td { background: #fff1f1; }
p.ending { margin: 0.5mm 0; }
p.note { font-size: 8.5pt; margin: 1mm 0; }
)";

}  // namespace

RunReport::RunReport(RunFacts facts, const std::vector<fs::path>& files, const CollectionSummary& summary,
                     const RunManifest& manifest, RunEnding ending)
    : facts_(std::move(facts)), ending_(std::move(ending))
{
    // A trailing separator counts as an empty last element of a path and would enter the
    // comparison in lexically_relative below. The files are normalised for the same reason: both
    // sides must be spelled alike.
    const fs::path root = WithoutTrailingSeparator(facts_.source_root);
    rows_.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // reports[i] belongs to files[i], and the reports may stop early when the run was cut off.
        // With ten files and six reports, rows 7 to 10 are made from the path alone, without size
        // or time.
        if (i < summary.reports.size()) {
            rows_.push_back(RowOf(summary.reports[i], ending_.camera_gone));
            continue;
        }
        ReportRow row;
        row.file = PathUtf8(files[i].lexically_normal().lexically_relative(root), true);
        row.detail = Utf8(NotReachedText(ending_.camera_gone));
        rows_.push_back(std::move(row));
    }

    base_ = facts_.destination / manifest.BaseName();
    if (manifest.Created()) {
        // Taken from the list as created, so a list named with " (2)" gets reports with " (2)" as
        // well and the three files stay together.
        base_ = manifest.Path().parent_path() / manifest.BaseName();
        manifest_name_ = PathUtf8(manifest.Path().filename(), false);
        Sha256Digest digest;
        std::error_code ec;
        // Hashes the list as it lies on the disk, not as it was meant to be written. A failure
        // does not stop the report: its text is shown where the digest would be.
        if (DigestOnDisk(manifest.Path(), digest, ec))
            manifest_sha256_ = HexText(digest);
        else
            manifest_problem_ = L"読み取れません: " + FileErrorText(ec);
    }
}

fs::path RunReport::HtmlPath() const
{
    fs::path path = base_;
    // Appended to the name as it is; the / operator would make the extension a level of its own
    // below base_.
    path += ".html";
    return path;
}

fs::path RunReport::CsvPath() const
{
    fs::path path = base_;
    path += ".csv";
    return path;
}

std::string RunReport::Html() const
{
    Totals totals;
    for (const ReportRow& row : rows_) {
        switch (row.outcome) {
        case Outcome::Collected: ++totals.collected; break;
        case Outcome::AlreadyThere: ++totals.already; break;
        case Outcome::Renamed: ++totals.renamed; break;
        // continue belongs to the loop, not the switch: a file left on the camera adds nothing to
        // the listed files, their bytes or kept.
        case Outcome::LeftOnCamera: ++totals.left; continue;
        }
        ++totals.listed;
        // A listed file without a known size counts with 0 bytes, so the sum is then a lower
        // bound.
        totals.listed_bytes += row.size.value_or(0);
        totals.kept += row.camera_keeps;
    }

    const std::string camera_id = EscapedText(DisplayId(facts_.ids.camera_id));
    const std::string user_id = EscapedText(DisplayId(facts_.ids.user_id));
    std::string html;
    // Only an estimate to spare reallocations: 1000 rows reserve 604,096 bytes. A longer page
    // still grows as needed.
    html.reserve(4096 + rows_.size() * 600);
    html += "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<title>ファイル収集の報告 " + camera_id + " / " + user_id + " " + TimeText(facts_.start) + "</title>\n";
    html += "<style>";
    html += kStyle;
    html += "</style>\n</head>\n<body>\n<h1>ファイル収集の報告</h1>\n";

    // Takes a value that is already escaped and writes it as it is, so whatever comes from the
    // camera, the settings or the system must go through Escaped or EscapedText first.
    const auto fact = [&](const char* label, const std::string& escaped_value) {
        html += "<tr><th>";
        html += label;
        html += "</th><td>" + escaped_value + "</td></tr>\n";
    };
    html += "<table class=\"facts\">\n";
    fact("カメラID", camera_id);
    fact("ユーザーID", user_id);
    // At least four hexadecimal digits: 0x12 is shown as 0012.
    fact("FWバージョン", EscapedText(wxString::Format("%04X", facts_.firmware)));
    fact("ドッキングステーション・ポート",
         EscapedText(wxString::Format(L"ドッキングステーション%d ポート%d ([%d:%d])", facts_.address.dock_no,
                                  facts_.address.port_no, facts_.address.dock_no, facts_.address.port_no)));
    fact("PC名", EscapedText(facts_.pc_name));
    fact("アプリケーション", EscapedText(wxString(AppTitle) + " " + facts_.version));
    fact("開始日時", Escaped(TimeText(facts_.start)));
    fact("終了日時", Escaped(TimeText(facts_.end)));
    fact("保存方法", facts_.move_files ? "移動" : "コピー");
    fact("同一ファイル名の扱い", facts_.policy == SameNamePolicy::Skip ? "スキップ" : "上書き");
    html += "<tr><th>保存先フォルダ</th><td class=\"name\">" + Escaped(PathUtf8(facts_.destination, false)) +
            "</td></tr>\n";
    html += "</table>\n";

    html += "<h2>収集の結果</h2>\n";
    for (const wxString& cause : ending_.causes)
        html += "<p class=\"ending\">" + EscapedText(cause) + "</p>\n";
    html += "<p class=\"ending\"><strong>" + EscapedText(ending_.line) + "</strong></p>\n";
    html += "<table class=\"facts\">\n";
    fact("カメラのファイル", std::to_string(rows_.size()) + " 件");
    fact("収集したファイル",
         std::to_string(totals.listed) + " 件 (収集 " + std::to_string(totals.collected) + " 件、保存済みと同一 " +
             std::to_string(totals.already) + " 件、別の名前で収集 " + std::to_string(totals.renamed) + " 件)");
    fact("収集したファイルの合計", Grouped(totals.listed_bytes) + " バイト");
    fact("収集できなかったファイル", std::to_string(totals.left) + " 件");
    // Only a move is meant to remove files from the camera, so a copy has no such count to show.
    if (facts_.move_files)
        fact("収集したがカメラから削除できなかったファイル", std::to_string(totals.kept) + " 件");
    html += "</table>\n";

    // The seven given widths add up to 202 mm; the last column, the detail, takes what remains of
    // the 273 mm, about 71 mm.
    html += "<h2>ファイルの一覧</h2>\n<table class=\"files\">\n<colgroup>"
            "<col style=\"width:9mm\"><col style=\"width:44mm\"><col style=\"width:20mm\"><col style=\"width:25mm\">"
            "<col style=\"width:36mm\"><col style=\"width:24mm\"><col style=\"width:44mm\"><col></colgroup>\n";
    html += "<thead><tr>";
    for (const char* column : kColumns)
        html += std::string("<th>") + column + "</th>";
    html += "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const ReportRow& row = rows_[i];
        html += row.outcome == Outcome::LeftOnCamera ? "<tr class=\"left\">" : "<tr>";
        html += "<td class=\"number\">" + std::to_string(i + 1) + "</td>";
        html += "<td class=\"name\">" + Escaped(row.file) + "</td>";
        // An unknown size leaves the cell empty, which keeps it apart from an empty file, shown as
        // 0.
        html += "<td class=\"number\">" + (row.size ? Grouped(*row.size) : std::string()) + "</td>";
        html += "<td>" + Escaped(row.modified) + "</td>";
        html += "<td class=\"hash\">" + row.sha256 + "</td>";
        html += std::string("<td>") + OutcomeText(row.outcome) + "</td>";
        html += "<td class=\"name\">" + Escaped(row.saved_as) + "</td>";
        html += "<td class=\"name\">" + Escaped(row.detail) + "</td>";
        html += "</tr>\n";
    }
    html += "</tbody>\n</table>\n";

    html += "<h2>ハッシュ値の一覧</h2>\n<table class=\"facts\">\n";
    // The name is set only when the list was created, so an empty one means that no line was ever
    // written.
    if (manifest_name_.empty()) {
        fact("ファイル名", "なし (ハッシュ値を一覧に書き込んだファイルはありません)");
    } else {
        html += "<tr><th>ファイル名</th><td class=\"name\">" + Escaped(manifest_name_) + "</td></tr>\n";
        html += "<tr><th>SHA-256</th><td class=\"hash\">" +
                (manifest_sha256_.empty() ? EscapedText(manifest_problem_) : manifest_sha256_) + "</td></tr>\n";
    }
    html += "</table>\n";
    if (!manifest_name_.empty())
        html += "<p class=\"note\">保存先フォルダで「sha256sum -c " + Escaped(manifest_name_) +
                "」を実行すると、一覧のファイルをこのアプリケーションなしで確かめられます。</p>\n";
    html += "</body>\n</html>\n";
    return html;
}

std::string RunReport::Csv() const
{
    std::string csv = "\xEF\xBB\xBF";  // the byte order mark: spreadsheets then read UTF-8
    // Every cell, the headings too, passes through Cell here, so a comma or a leading = in a file
    // name can't shift columns or become a formula.
    const auto add = [&](std::size_t column, const std::string& text) {
        if (column != 0)
            csv += ',';
        csv += Cell(text);
    };
    for (std::size_t c = 0; c < std::size(kColumns); ++c)
        add(c, kColumns[c]);
    csv += "\r\n";
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const ReportRow& row = rows_[i];
        // The size is written without grouping, unlike in the page: 1234567 stays a number for a
        // spreadsheet, while 1,234,567 would have to be quoted.
        const std::string cells[] = {std::to_string(i + 1),
                                     row.file,
                                     row.size ? std::to_string(*row.size) : std::string(),
                                     row.modified,
                                     row.sha256,
                                     OutcomeText(row.outcome),
                                     row.saved_as,
                                     row.detail};
        for (std::size_t c = 0; c < std::size(cells); ++c)
            add(c, cells[c]);
        csv += "\r\n";
    }
    return csv;
}

namespace {

// Writes a new file whole: under its temporary name, flushed, renamed (never
// over an existing file) and flushed again under its name with its folder.
bool WriteDurably(const fs::path& target, std::string_view bytes, std::error_code& ec)
{
    const fs::path temporary = PartialPathFor(target);
    std::error_code ignored;
    // Only a regular file is cleared away. It has to go first, as AppendWhole is asked for a new
    // file and an old one would stand in its way.
    if (platform::Examine(temporary, ignored).type == fs::file_type::regular)
        platform::RemoveFile(temporary, ignored);  // left by an attempt that was cut off
    if (!platform::AppendWhole(temporary, bytes, true, ec))
        return false;
    if (!platform::RenameNoReplace(temporary, target, ec)) {
        // The error goes to ignored, so that ec still tells the caller why the renaming failed.
        platform::RemoveFile(temporary, ignored);
        return false;
    }
    return SyncUnderName(target, ec);
}

}  // namespace

bool RunReport::Write(std::error_code& ec) const
{
    ec.clear();
    std::error_code csv_ec;
    // The two files are written independently: the CSV is attempted even when the page failed, so
    // one of them may exist although the result is false.
    const bool html = WriteDurably(HtmlPath(), Html(), ec);
    const bool csv = WriteDurably(CsvPath(), Csv(), csv_ec);
    // When both fail, the error of the page is the one reported.
    if (html && !csv)
        ec = csv_ec;
    return html && csv;
}

// Covers the numbered names as well, since the reports take over the " (N)" of their list.
bool IsRunReportName(const fs::path& file_name)
{
    return IsRunFileName(file_name, ".html") || IsRunFileName(file_name, ".csv");
}
