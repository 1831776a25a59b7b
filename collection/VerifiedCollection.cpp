#include "collection/VerifiedCollection.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <chrono>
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

}  // namespace

wxString FileErrorText(const std::error_code& ec)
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
        {std::errc::not_a_directory, L"フォルダと同じ名前のファイルがあります"},
        {std::errc::file_exists, L"同じ名前のファイルがあります"},
        {std::errc::io_error, L"入出力エラー"},
    };
    for (const auto& [code, text] : known)
        if (ec == code)
            return text;
    if (!ec)
        return L"原因不明";
    return wxString::Format(L"エラー %d", ec.value());
}

namespace {

// Files on their way through a run, numbered in list order: staged ones
// wait for a checker, checked ones for the last step, which takes them in
// order. At most kInFlight files are between their staging and their last
// step (each with its copy on the destination's disk).
//
// The stages' waits end when the conveyor is closed, which the run does
// before it joins their threads. They wait on the conveyor's own flag, not
// in waits that a stop request ends: with the MinGW libstdc++, a thread that
// a stop request wakes there waits, before it returns, until the requesting
// thread has run its stop callback to the end, can miss that thread's signal
// and then blocks for ever, with the conveyor's lock in hand.
class Conveyor {
public:
    // A place is taken before the reading starts and given back when the calling thread takes the
    // file: with files 0 to 5 reserved, file 6 is not read until file 0 is taken.
    static constexpr std::size_t kInFlight = 6;

    // Waits until a file may be staged; false once the conveyor is closed.
    bool Reserve()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || reserved_ - taken_ < kInFlight; });
        if (closed_)
            return false;
        ++reserved_;
        return true;
    }
    void Staged(std::size_t number, StagedFile file)
    {
        std::lock_guard lock(mutex_);
        staged_.emplace_back(number, std::move(file));
        changed_.notify_all();
    }
    // The next staged file for a checker; none once the conveyor is closed.
    std::optional<std::pair<std::size_t, StagedFile>> NextToCheck()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !staged_.empty(); });
        if (closed_)
            return std::nullopt;
        auto next = std::move(staged_.front());
        staged_.pop_front();
        return next;
    }
    void Checked(std::size_t number, StagedFile file)
    {
        std::lock_guard lock(mutex_);
        checked_.emplace(number, std::move(file));
        changed_.notify_all();
    }
    // Waits for the next checked file in list order and takes it; none when
    // `give_up` says so first.
    std::optional<StagedFile> TakeInOrder(const std::function<bool()>& give_up)
    {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return checked_.contains(taken_); }))
            if (give_up())
                return std::nullopt;
        auto file = checked_.extract(taken_++);
        changed_.notify_all();
        return std::move(file.mapped());
    }
    // Ends the waits of Reserve and NextToCheck, now and later. What is
    // staged or checked stays until the conveyor goes.
    void Close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::size_t reserved_ = 0, taken_ = 0;
    std::deque<std::pair<std::size_t, StagedFile>> staged_;
    std::map<std::size_t, StagedFile> checked_;
};

// The threads of a run's stages. Ending them (also when the run leaves by an
// exception) cancels the copies under way through the threads' stop tokens,
// closes the conveyor and only then joins them.
class Stages {
public:
    Stages(Conveyor& conveyor, std::size_t threads) : conveyor_(conveyor) { threads_.reserve(threads); }
    ~Stages() { End(); }
    Stages(const Stages&) = delete;
    Stages& operator=(const Stages&) = delete;

    template <typename Work>
    void Start(Work work)
    {
        threads_.emplace_back(std::move(work));
    }
    void End()
    {
        for (std::jthread& thread : threads_)
            thread.request_stop();
        conveyor_.Close();
        for (std::jthread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }

private:
    Conveyor& conveyor_;
    std::vector<std::jthread> threads_;
};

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
        return L"読み取れません: " + FileErrorText(ec);
    case NotCollected::Changed:
        return L"読み取り中に変更されました";
    case NotCollected::CameraGone:
        return L"カメラが切断されました";
    case NotCollected::WriteFailed:
        return L"保存先に書き込めません: " + FileErrorText(ec);
    case NotCollected::Mismatch:
        return L"ハッシュ値が一致しません";
    case NotCollected::TimeNotKept:
        return ec ? L"更新日時を保存できません: " + FileErrorText(ec) : wxString(L"更新日時を保存できません");
    case NotCollected::ManifestFailed:
        return L"ハッシュ値の一覧に書き込めません: " + FileErrorText(ec);
    case NotCollected::ChangedSinceRead:
        return L"読み取った後に変更されました";
    case NotCollected::DeleteFailed:
        return L"カメラから削除できません: " + FileErrorText(ec);
    case NotCollected::Canceled:
    case NotCollected::None:
        break;
    }
    return wxString();
}

VerifiedCollection::VerifiedCollection(wxString log_prefix, fs::path source_root, fs::path destination,
                                       bool move_files, SameNamePolicy policy, CopierOptions options,
                                       const wxDateTime& start)
    : prefix_(std::move(log_prefix)),
      manifest_(destination, start),
      copier_(std::move(source_root), std::move(destination), move_files, policy, manifest_, options)
{
}

void VerifiedCollection::Log(const FileReport& report)
{
    const wxString name = NameText(report.relative);
    if (report.Listed()) {
        if (report.kind == FileReport::Kind::Collected && report.saved_as != report.relative)
            wxLogMessage(prefix_ + L"%sと同じ名前の別のファイルがあるため、%sとして保存しました", name,
                         NameText(report.saved_as));
        if (report.replaced)
            wxLogMessage(prefix_ + L"%sを上書きしました (以前のファイル %s, 新しいファイル %s)",
                         NameText(report.saved_as), HexText(*report.replaced), HexText(report.camera));
        // A move that left the camera's file on the camera.
        switch (report.why) {
        case NotCollected::DeleteFailed:
            wxLogMessage(prefix_ + L"%sを保存しましたが、カメラから削除できませんでした (%s)", name,
                         FileErrorText(report.ec));
            break;
        case NotCollected::ChangedSinceRead:
            wxLogMessage(prefix_ + L"%sを保存しましたが、読み取った後に変更されたため、カメラに残しました", name);
            break;
        case NotCollected::CameraGone:
            wxLogMessage(prefix_ + L"%sはカメラから削除できませんでした (%s)", name,
                         NotCollectedText(report.why, report.ec));
            break;
        default:
            break;
        }
        return;
    }
    switch (report.why) {
    case NotCollected::Canceled:
        return;
    case NotCollected::Mismatch:
        wxLogMessage(prefix_ + L"%sのハッシュ値が一致しません (カメラ %s, 保存先 %s)", name, HexText(report.camera),
                     HexText(report.on_disk));
        return;
    default:
        wxLogMessage(prefix_ + L"%sを収集できませんでした (%s)", name, NotCollectedText(report.why, report.ec));
    }
}

std::optional<RunCause> CauseOf(const FileReport& report)
{
    const std::error_code& ec = report.ec;
    const auto destination = [&]() {
        if (ec == std::errc::no_space_on_device)
            return RunCause::DestinationFull;
        if (ec == std::errc::read_only_file_system)
            return RunCause::DestinationReadOnly;
        return RunCause::DestinationFailing;
    };
    switch (report.why) {
    case NotCollected::CameraGone:
        return RunCause::CameraGone;
    case NotCollected::ReadFailed:
        return RunCause::CameraUnreadable;
    case NotCollected::Changed:
    case NotCollected::ChangedSinceRead:
        return RunCause::CameraFileChanged;
    case NotCollected::Mismatch:
        return RunCause::Mismatch;
    case NotCollected::WriteFailed:
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return RunCause::FolderMissing;
        if (!report.ends_run)
            return RunCause::NamesNotTaken;
        return destination();
    case NotCollected::TimeNotKept:
    case NotCollected::ManifestFailed:
        return destination();
    case NotCollected::ReservedName:
    case NotCollected::OutsideDestination:
    case NotCollected::NoFreeName:
        return RunCause::NamesNotTaken;
    case NotCollected::DeleteFailed:
        return RunCause::CameraFileKept;
    case NotCollected::Canceled:
    case NotCollected::None:
        break;
    }
    return std::nullopt;
}

std::vector<wxString> IncompleteRunCauses(const CollectionSummary& summary, bool listed_all, bool camera_gone)
{
    // A copy, so that the listing's failure can be added without touching the summary. The set
    // sorts by the enum's order, so the lines come in that order, one for each cause, however many
    // files met it.
    std::set<RunCause> causes = summary.causes;
    if (!listed_all)
        causes.insert(RunCause::CameraUnreadable);
    if (camera_gone || causes.contains(RunCause::CameraGone))
        return {L"カメラ切断(ファイル収集中)"};
    std::vector<wxString> lines;
    for (const RunCause cause : causes) {
        switch (cause) {
        case RunCause::CameraGone:
            break;
        case RunCause::DestinationFull:
            lines.push_back(L"保存先の空き容量が足りません");
            break;
        case RunCause::DestinationReadOnly:
            lines.push_back(L"保存先が読み取り専用のため書き込めません");
            break;
        case RunCause::DestinationFailing:
            lines.push_back(L"保存先への書き込みでエラーが発生しました");
            break;
        case RunCause::FolderMissing:
            lines.push_back(L"保存先のフォルダを作成できませんでした");
            break;
        case RunCause::Mismatch:
            lines.push_back(L"保存先のファイルがカメラのファイルと一致しませんでした");
            break;
        case RunCause::CameraUnreadable:
            lines.push_back(L"カメラのファイルを読み取れませんでした");
            break;
        case RunCause::CameraFileChanged:
            lines.push_back(L"収集中にカメラのファイルが変更されました");
            break;
        case RunCause::NamesNotTaken:
            lines.push_back(L"収集できない名前のファイルがあります");
            break;
        case RunCause::CameraFileKept:
            lines.push_back(L"カメラのファイルを削除できませんでした");
            break;
        }
    }
    // Happens when `give_up` ended the run, for example: the file waited for then has no report
    // and so leaves no cause.
    if (lines.empty())
        lines.push_back(L"収集できなかったファイルがあります");
    return lines;
}

PortCause PortCauseOfRun(const CollectionSummary& summary, bool listed_all, bool camera_gone)
{
    std::set<RunCause> causes = summary.causes;
    if (!listed_all)
        causes.insert(RunCause::CameraUnreadable);
    if (camera_gone || causes.contains(RunCause::CameraGone))
        return PortCause::CameraLeft;
    static constexpr std::pair<RunCause, PortCause> kOrder[] = {
        {RunCause::DestinationReadOnly, PortCause::SaveFolderReadOnly},
        {RunCause::DestinationFull, PortCause::SaveFolderFull},
        {RunCause::DestinationFailing, PortCause::SaveFolderFailing},
        {RunCause::FolderMissing, PortCause::SubfolderNotMade},
        {RunCause::Mismatch, PortCause::CopyMismatch},
        {RunCause::CameraUnreadable, PortCause::CameraUnreadable},
        {RunCause::CameraFileChanged, PortCause::CameraFileChanged},
        {RunCause::NamesNotTaken, PortCause::NamesNotTaken},
        {RunCause::CameraFileKept, PortCause::CameraFileKept},
    };
    for (const auto& [run, port] : kOrder)
        if (causes.contains(run))
            return port;
    return PortCause::RunIncomplete;
}

CollectionSummary VerifiedCollection::Run(const std::vector<fs::path>& files, const std::function<void()>& handled,
                                          const std::function<bool()>& stop_requested,
                                          const std::function<bool()>& give_up)
{
    CollectionSummary summary;
    // A run stopped before its first file has no file in hand.
    if (files.empty() || stop_requested())
        return summary;

    // Each file is read, hashed and written by the stager (the camera is
    // read in list order), checked on the disk by one of a few checkers (so
    // that several flushes are under way at once), and named and listed
    // here, in list order.
    constexpr int kCheckers = 3;
    Conveyor conveyor;
    Stages stages(conveyor, 1 + kCheckers);
    stages.Start([&](std::stop_token stop) {
        for (std::size_t i = 0; i < files.size() && conveyor.Reserve(); ++i)
            conveyor.Staged(i, copier_.Stage(files[i], stop));
    });
    for (int i = 0; i < kCheckers; ++i)
        stages.Start([&](std::stop_token stop) {
            while (auto next = conveyor.NextToCheck()) {
                copier_.Check(next->second, stop);
                conveyor.Checked(next->first, std::move(next->second));
            }
        });

    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool was_listed = manifest_.Created();
        std::optional<StagedFile> staged = conveyor.TakeInOrder(give_up);
        if (!staged)
            break;
        const FileReport report = copier_.Finish(std::move(*staged));
        if (!was_listed && manifest_.Created())
            wxLogMessage(prefix_ + L"ハッシュ値の一覧を%sに書き込みます", PathText(manifest_.Path()));
        Log(report);
        if (report.Listed()) {
            ++summary.handled;
            handled();
        }
        if (const std::optional<RunCause> cause = CauseOf(report))
            summary.causes.insert(*cause);
        summary.reports.push_back(report);
        if (report.ends_run) {
            summary.fault = report;
            break;
        }
        if (stop_requested())
            break;
    }
    // Files staged or checked but never finished: their copies go with the
    // conveyor.
    stages.End();

    if (manifest_.Created())
        wxLogMessage(prefix_ + L"%lld件のファイルを検証しました (%s)", manifest_.Lines(),
                     PathText(manifest_.Path().filename()));
    else
        wxLogMessage(prefix_ + L"%lld件のファイルを検証しました", manifest_.Lines());
    return summary;
}
