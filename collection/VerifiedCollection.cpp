#include "collection/VerifiedCollection.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <wx/log.h>

#include "collection/PathText.h"

namespace fs = std::filesystem;

namespace {

// A relative path as the log shows it: '/' between its levels.
wxString NameText(const fs::path& relative)
{
    return PathText(fs::path(relative.generic_string<fs::path::value_type>()));
}

wxString ErrorText(const std::error_code& ec)
{
    const std::pair<std::errc, const wchar_t*> known[] = {
        {std::errc::filename_too_long, L"名前が長すぎます"},
        {std::errc::illegal_byte_sequence, L"使えない名前です"},
        {std::errc::invalid_argument, L"使えない名前です"},
        {std::errc::permission_denied, L"アクセスが拒否されました"},
        {std::errc::operation_not_permitted, L"アクセスが拒否されました"},
        {std::errc::no_such_file_or_directory, L"見つかりません"},
        {std::errc::no_space_on_device, L"空き容量が足りません"},
        {std::errc::read_only_file_system, L"読み取り専用です"},
        {std::errc::is_a_directory, L"同じ名前のフォルダがあります"},
        {std::errc::file_exists, L"同じ名前のファイルがあります"},
        {std::errc::io_error, L"入出力エラー"},
    };
    for (const auto& [code, text] : known)
        if (ec == code)
            return text;
    return wxString::Format(L"エラー %d", ec.value());
}

}  // namespace

wxString NotCollectedText(NotCollected why, const std::error_code& ec)
{
    switch (why) {
    case NotCollected::ReservedName:
        return L"一時ファイル用の名前です";
    case NotCollected::OutsideDestination:
        return L"保存先フォルダの外を指す名前です";
    case NotCollected::NoFreeName:
        return L"空いている名前がありません";
    case NotCollected::ReadFailed:
        return L"読み取れません: " + ErrorText(ec);
    case NotCollected::Changed:
        return L"読み取り中に変更されました";
    case NotCollected::WriteFailed:
        return L"保存先に書き込めません: " + ErrorText(ec);
    case NotCollected::Mismatch:
        return L"ハッシュ値が一致しません";
    case NotCollected::ManifestFailed:
        return L"ハッシュ値の一覧に書き込めません: " + ErrorText(ec);
    case NotCollected::DeleteFailed:
        return L"カメラから削除できません: " + ErrorText(ec);
    case NotCollected::Canceled:
    case NotCollected::None:
        break;
    }
    return wxString();
}

VerifiedCollection::VerifiedCollection(wxString log_prefix, fs::path source_root, fs::path destination,
                                       bool move_files, SameNamePolicy policy, CopierOptions options)
    : prefix_(std::move(log_prefix)),
      destination_(destination),
      manifest_(destination, wxDateTime::Now()),
      copier_(std::move(source_root), std::move(destination), move_files, policy, manifest_, options)
{
}

void VerifiedCollection::Log(const FileReport& report)
{
    const wxString name = NameText(report.relative);
    switch (report.kind) {
    case FileReport::Kind::Collected:
        if (report.saved_as != report.relative)
            wxLogMessage(prefix_ + L"%sと同じ名前の別のファイルがあるため、%sとして保存しました", name,
                         NameText(report.saved_as));
        return;
    case FileReport::Kind::AlreadyCollected:
        return;
    case FileReport::Kind::NotCollected:
        break;
    }
    switch (report.why) {
    case NotCollected::Canceled:
        return;
    case NotCollected::Mismatch:
        wxLogMessage(prefix_ + L"%sのハッシュ値が一致しません (カメラ %s, 保存先 %s)", name, HexText(report.camera),
                     HexText(report.on_disk));
        return;
    case NotCollected::DeleteFailed:
        wxLogMessage(prefix_ + L"%sを保存しましたが、カメラから削除できませんでした (%s)", name, ErrorText(report.ec));
        return;
    default:
        wxLogMessage(prefix_ + L"%sを収集できませんでした (%s)", name, NotCollectedText(report.why, report.ec));
    }
}

long long VerifiedCollection::Run(const std::vector<fs::path>& files, const std::function<bool()>& handled)
{
    if (files.empty())
        return 0;

    // One staged file waits here for the second step.
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<StagedFile> next;
    std::jthread stager([&](std::stop_token stop) {
        for (const fs::path& file : files) {
            StagedFile staged = copier_.Stage(file, stop);
            std::unique_lock lock(mutex);
            if (!changed.wait(lock, stop, [&] { return !next; }))
                return;  // the run ended: the staged copy goes with `staged`
            next = std::move(staged);
            changed.notify_all();
        }
    });

    long long count = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        StagedFile staged;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return next.has_value(); });
            staged = std::move(*next);
            next.reset();
            changed.notify_all();
        }
        const bool was_listed = manifest_.Created();
        const FileReport report = copier_.Finish(std::move(staged));
        if (!was_listed && manifest_.Created())
            wxLogMessage(prefix_ + L"ハッシュ値の一覧を%sに書き込みます", PathText(manifest_.Path()));
        Log(report);
        if (report.kind != FileReport::Kind::NotCollected) {
            ++count;
            if (!handled())
                break;
        }
        if (report.ends_run)
            break;
    }
    stager.request_stop();
    stager.join();
    next.reset();  // a file staged but never finished: its copy goes

    if (manifest_.Created())
        wxLogMessage(prefix_ + L"%lld件のファイルを検証しました (%s)", manifest_.Lines(),
                     PathText(manifest_.Path().filename()));
    else
        wxLogMessage(prefix_ + L"%lld件のファイルを検証しました", manifest_.Lines());
    return count;
}
