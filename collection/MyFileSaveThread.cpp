#include "collection/MyFileSaveThread.h"

#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <wx/log.h>
#include <wx/utils.h>

#include "camera/AccessPassword.h"
#include "camera/Clock.h"
#include "camera/MscCommands.h"
#include "camera/Retry.h"
#include "collection/ByteMeter.h"
#include "collection/CameraRecordings.h"
#include "collection/CameraSendBack.h"
#include "collection/CameraVolume.h"
#include "collection/DeviceNames.h"
#include "collection/PathText.h"
#include "collection/RunReport.h"
#include "collection/SafeFileOps.h"
#include "collection/VerifiedCollection.h"
#include "platform/Devices.h"
#include "logging/Logging.h"
#include "platform/DurableFiles.h"
#include "platform/Files.h"
#include "settings/AppInfo.h"
#include "supervision/PortLifecycle.h"
#include "supervision/PortState.h"
#include "platform/PathText.h"
#include "supervision/Judgement.h"
#include "supervision/SaveFolder.h"
#include "supervision/SaveRoot.h"
#include "supervision/WorkerPorts.h"

namespace fs = std::filesystem;

namespace {

// "12.4 GB", "310.0 MB" (powers of 1024, as the system shows sizes).
wxString SizeText(std::uintmax_t bytes)
{
    const double gb = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    if (gb >= 1.0)
        return wxString::Format("%.1f GB", gb);
    return wxString::Format("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// The time of day of the clock, to the second.
wxDateTime ClockTime(WallClock& clock)
{
    return wxDateTime(std::chrono::system_clock::to_time_t(clock.Now()));
}

}  // namespace

MyFileSaveThread::MyFileSaveThread(std::uint64_t serial, CollectionPorts& ports, CopyObserver* observer)
    : wxThread(wxTHREAD_JOINABLE),
      serial_(serial),
      observer_(observer),
      ports_(ports),
      services_(ports.Provided()),
      commands_(services_)
{
}

MyFileSaveThread::~MyFileSaveThread() = default;

bool MyFileSaveThread::Start(const CollectionOrder& order)
{
    // A run that was waited for before it started never starts.
    RunState idle = RunState::Idle;
    if (!run_.compare_exchange_strong(idle, RunState::Starting))
        return false;
    order_ = order;
    const bool started = wxThread::Run() == wxTHREAD_NO_ERROR;
    {
        std::lock_guard lock(start_mutex_);
        run_ = started ? RunState::Running : RunState::NotStarted;
    }
    start_ended_.notify_all();
    return started;
}

bool MyFileSaveThread::Ended() const
{
    const RunState run = run_.load();
    return run == RunState::Idle || run == RunState::NotStarted || (run == RunState::Running && finished_);
}

void MyFileSaveThread::RequestWindDown()
{
    wound_down_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
    wind_down_ = true;
}

bool MyFileSaveThread::GiveUpFileInHand() const
{
    if (!wind_down_)
        return false;
    const std::chrono::steady_clock::time_point since{std::chrono::steady_clock::duration(wound_down_at_.load())};
    return std::chrono::steady_clock::now() - since > services_.timing.wind_down_grace;
}

void MyFileSaveThread::Wait()
{
    RunState run = RunState::Idle;
    if (run_.compare_exchange_strong(run, RunState::NotStarted))
        return;  // never started, and now never will
    {
        std::unique_lock lock(start_mutex_);
        start_ended_.wait(lock, [&] {
            run = run_.load();
            return run != RunState::Starting;
        });
    }
    if (run != RunState::Running)
        return;
    // A joinable thread is joined once, also when it has already ended;
    // a second caller waits for the first. (No mutex of ours is held across
    // the join: the toolkit releases and takes back its own there.)
    std::call_once(joined_, [this] { wxThread::Wait(wxTHREAD_WAIT_BLOCK); });
}

wxThread::ExitCode MyFileSaveThread::Entry()
{
    ThreadLogging logging;
    struct Finished {
        std::atomic<bool>& flag;
        ~Finished() { flag = true; }
    } finished{finished_};
    // The camera's volume as it is when the run begins: a volume that is
    // gone later, or is another one under the same letter, is not the
    // camera's any more.
    const CameraVolume volume = CameraVolume::Now(services_, order_.drive);
    // Between the scanner's proof and this start the camera may have been
    // taken out and another docked under its letter: that volume is not
    // touched, not even with a command.
    if (!volume.device || order_.volume_device.empty() || !SameDeviceName(*volume.device, order_.volume_device)) {
        if (order_.purpose == RunPurpose::Collect && !stop_)
            Tell(PortHappening::CollectionCameraLeft, L"0/0");
        return nullptr;
    }
    if (order_.purpose == RunPurpose::SendBack)
        SendBackOnly(volume);
    else
        Collect(volume);
    return nullptr;
}

void MyFileSaveThread::Collect(const CameraVolume& volume)
{
    // Given by the scanner at the start; they do not change while the run
    // lasts.
    const PortAddress address = order_.address;
    const wxString prefix = address.LogPrefix();
    const char drive = order_.drive;
    const bool move_files = order_.method == SaveMethod::Move;
    const bool skip_existing = order_.same_name == SameNamePolicy::Skip;

    // A run whose camera was taken out before it began has nothing to do.
    if (stop_)
        return;
    Tell(PortHappening::CollectionBegins);
    const wxDateTime started = ClockTime(services_.clock);
    // Nothing is collected where the save folder is not: the camera waits
    // for it.
    if (!WaitForDestination([&] { return RootProblem(); }))
        return EndWaiting(volume);

    // The DCIM folder of the camera volume. A missing one means no
    // recordings; a volume that is gone or cannot be examined must not pass
    // for an empty one.
    bool source_readable = true;
    bool source_present = false;
    fs::path source_root;
    wxString source_text = wxString::Format("%c:\\DCIM\\", drive);
    if (volume.root) {
        source_root = *volume.root / "DCIM" / "";
        source_text = PathText(source_root);
        std::error_code ec;
        // Without the trailing separator and without following a link: a
        // DCIM that is no folder of the volume itself (a file, or a link to
        // anywhere on the PC) exists all the same and is never listed.
        const fs::file_status status = fs::symlink_status(*volume.root / "DCIM", ec);
        source_present = fs::exists(status) || fs::is_symlink(status);
        source_readable = status.type() == fs::file_type::not_found ||
                          (!ec && status.type() == fs::file_type::directory);
    } else {
        source_readable = false;
    }
    if (!source_present)
        wxLogMessage(prefix + L"%sが存在しません", source_text);

    wxLogMessage(prefix + L"ファイル収集を開始します (%c:,%s,%s)", drive,
                 move_files ? L"移動" : L"コピー", skip_existing ? L"スキップ" : L"上書き");

    // Each call reports for itself: a result left from an earlier call must
    // not pass for the answer of a drive that has gone meanwhile.
    int result = 0;
    const char* password = AccessPassword().c_str();
    if (!WithRetry([&] { return commands_.InitDevice(password, Fresh(result), drive) == 1; }))
        wxLogMessage(prefix + "Init_Device_MSC failed");
    else if (!WithRetry([&] { return commands_.SetLed(kMscLedCollecting, Fresh(result), drive) == 1; }))
        wxLogMessage(prefix + "Set_Led_MSC failed");

    std::vector<fs::path> files;
    bool listed_all = source_readable;
    if (source_present && source_readable)
        listed_all = ListRecordings(source_root, files) && listed_all;
    const long long total = static_cast<long long>(files.size());
    ports_.Progress(address, wxString::Format("0/%lld (%c:)", total, drive));

    // IDs that are not one plain folder name each would lead outside the
    // save folder: no destination for them.
    const std::optional<fs::path> camera_folder = CameraFolder(SaveFolder, order_.ids);
    const fs::path destination = camera_folder.value_or(fs::path());
    if (total != 0) {
        // The port lifecycle made the camera's folder when it checked the
        // camera; what has gone of it since is made again, but never the
        // save folder itself: while that is not there, the camera waits.
        for (;;) {
            bool made = false;
            if (camera_folder && MakeCameraFolder(PathFromText(SaveFolder), destination, made))
                break;
            if (!camera_folder || RootThere()) {
                Tell(PortHappening::NoDestination);
                return;
            }
            if (!WaitForDestination([&] { return RootProblem(); }))
                return EndWaiting(volume);
        }
        // The run starts only when its recordings fit.
        const std::uintmax_t needed = BytesToWrite(files, source_root, destination);
        if (!WaitForDestination([&] { return RoomProblem(destination, needed); }))
            return EndWaiting(volume);
        RemovePartialLeftovers(destination);
        copyDirectoryStructureAndAttributes(source_root, destination);
    }

    const SameNamePolicy policy = skip_existing ? SameNamePolicy::Skip : SameNamePolicy::Overwrite;
    long long done = 0;
    // The bytes read from the camera, told to the window a few times a
    // second at most (the meter says when), never under the meter's lock.
    std::mutex meter_mutex;
    ByteMeter meter(SizeOfAll(files), services_.clock.Steady());
    const auto report_bytes = [&](std::uintmax_t bytes, bool final) {
        std::optional<ByteProgress> due;
        {
            std::lock_guard lock(meter_mutex);
            const auto now = services_.clock.Steady();
            due = final ? meter.Report(now) : meter.Add(bytes, now);
        }
        if (due)
            ports_.Bytes(address, *due);
    };
    if (total != 0)
        report_bytes(0, true);
    CopierOptions options;
    options.bytes_read = [&](std::uintmax_t bytes) { report_bytes(bytes, false); };
    options.observer = observer_;
    options.camera_gone = [&] { return volume.GoneAfterFailure(); };
    options.same_volume = [&] { return !volume.Gone(); };
    VerifiedCollection collection(prefix, source_root, destination, move_files, policy, options, started);
    const CollectionSummary summary = collection.Run(
        files,
        [&] {
            ++done;
            ports_.Progress(address, wxString::Format("%lld/%lld (%c:)", done, total, drive));
        },
        [&] { return StopRequested(); }, [&] { return GiveUpFileInHand(); });

    // Where the bytes ended, whatever the interval.
    if (total != 0)
        report_bytes(0, true);

    // Done counts what the manifest lists; a move that left a listed file on
    // the camera has not ended complete either. The port shows one cause of
    // an incomplete run, with the first line the log gives.
    PortHappening end = PortHappening::CollectionComplete;
    PortCause port_cause = PortCause::None;
    wxString cause_line;
    RunEnding ending;
    if (done != total || !listed_all || !summary.causes.empty()) {
        const bool camera_gone = volume.Gone();
        end = RunEndOf({false, camera_gone, stop_, wind_down_});
        ending.camera_gone = camera_gone;
        if (end == PortHappening::CollectionIncomplete || end == PortHappening::CollectionCameraLeft) {
            ending.causes = IncompleteRunCauses(summary, listed_all, camera_gone);
            port_cause = PortCauseOfRun(summary, listed_all, camera_gone);
            // A save folder that went during the run is the cause of what
            // its writes met.
            if (!camera_gone && !RootThere()) {
                ending.causes.insert(ending.causes.begin(), ports_.SaveRoot()->MissingText());
                port_cause = PortCause::SaveRootGone;
            }
            cause_line = ending.causes.front();
            for (const wxString& cause : ending.causes)
                wxLogMessage("%s", prefix + cause);
        }
        ending.line = wxString::Format(L"ファイル収集を中断しました (%lld/%lld)", done, total);
        wxLogMessage("%s", prefix + ending.line);
        // The log gives no cause for a run ended on request; the report does.
        if (end == PortHappening::CollectionStopped)
            ending.causes = {L"収集の中止が要求されました"};
        else if (end == PortHappening::CollectionWoundDown)
            ending.causes = {L"アプリケーションの終了のため、収集を中断しました"};
    } else {
        ending.line = wxString::Format(L"ファイル収集が完了しました (%lld/%lld)", done, total);
        wxLogMessage("%s", prefix + ending.line);
    }
    // A camera without recordings has nothing to report (and no folder of
    // this run to report in).
    if (total != 0) {
        RunFacts facts{address,    order_.ids,  order_.firmware, wxGetHostName(),
                       AppVersion, started,     ClockTime(services_.clock),
                       move_files, policy,      source_root,     destination};
        const RunReport report(std::move(facts), files, summary, collection.Manifest(), std::move(ending));
        std::error_code ec;
        if (!report.Write(ec))
            wxLogMessage(prefix + L"収集の報告を書き込めませんでした (%s)", FileErrorText(ec));
    }
    Tell(end, wxString::Format("%lld/%lld", done, total), cause_line, port_cause);
    const RunEndOrders ends = OrdersAtEnd(end);
    if (ends.send_back && SendBack().Run(volume, ends.led_collected) == SendBackOutcome::Refused)
        Tell(PortHappening::SendBackFailed);
}

bool MyFileSaveThread::RootThere()
{
    const SaveRootWatch* root = ports_.SaveRoot();
    return !root || root->There();
}

void MyFileSaveThread::Tell(PortHappening what, const wxString& text, const wxString& detail, PortCause cause)
{
    PortNews news;
    news.serial = serial_;
    news.what = what;
    news.text = text;
    news.detail = detail;
    news.cause = cause;
    ports_.Tell(std::move(news));
}

MyFileSaveThread::DestinationProblem MyFileSaveThread::RootProblem()
{
    if (RootThere())
        return {};
    return {1, ports_.SaveRoot()->MissingText()};
}

MyFileSaveThread::DestinationProblem MyFileSaveThread::RoomProblem(const fs::path& destination,
                                                                    std::uintmax_t needed)
{
    if (DestinationProblem root = RootProblem(); root.kind)
        return root;
    std::error_code ec;
    const fs::space_info space = fs::space(destination, ec);
    if (ec || space.available >= needed)
        return {};  // fits, or cannot be told: a disk that fills ends the run as it does
    return {2, wxString::Format(L"保存先の空き容量が足りません (必要 %s, 空き %s)", SizeText(needed),
                                SizeText(space.available))};
}

bool MyFileSaveThread::WaitForDestination(const std::function<DestinationProblem()>& problem)
{
    int shown = 0;
    for (;;) {
        const DestinationProblem now = problem();
        if (!now.kind)
            break;
        // The port says why once for each cause, not for every look.
        if (now.kind != shown)
            Tell(PortHappening::DestinationUnavailable, wxString(), now.text,
                 now.kind == 2 ? PortCause::WaitingForRoom : PortCause::WaitingForRoot);
        shown = now.kind;
        const auto until = std::chrono::steady_clock::now() + services_.timing.destination_wait_period;
        while (std::chrono::steady_clock::now() < until) {
            if (StopRequested())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (shown)
        Tell(PortHappening::CollectionResumes);
    return true;
}

void MyFileSaveThread::EndWaiting(const CameraVolume& volume)
{
    // A camera that left has nothing to be sent; one whose application ends
    // goes back to simple mode with everything still on it.
    if (stop_ || !wind_down_)
        return;
    Tell(PortHappening::CollectionWoundDown, L"0/0");
    if (OrdersAtEnd(PortHappening::CollectionWoundDown).send_back &&
        SendBack().Run(volume, false) == SendBackOutcome::Refused)
        Tell(PortHappening::SendBackFailed);
}

void MyFileSaveThread::SendBackOnly(const CameraVolume& volume)
{
    const PortAddress address = order_.address;
    const wxString prefix = address.LogPrefix();
    const char drive = order_.drive;
    // As a collection begins: the camera is told that it is being taken
    // care of, then sent back.
    int result = 0;
    const char* password = AccessPassword().c_str();
    if (!WithRetry([&] { return commands_.InitDevice(password, Fresh(result), drive) == 1; })) {
        if (volume.GoneAfterFailure())
            return;  // taken out: its port says so
        wxLogMessage(prefix + "Init_Device_MSC failed");
    } else if (!WithRetry([&] { return commands_.SetLed(kMscLedCollecting, Fresh(result), drive) == 1; })) {
        if (volume.GoneAfterFailure())
            return;
        wxLogMessage(prefix + "Set_Led_MSC failed");
    }
    if (stop_)
        return;  // the camera left
    if (SendBack().Run(volume, false) == SendBackOutcome::Refused)
        Tell(PortHappening::SendBackFailed);
}

CameraSendBack MyFileSaveThread::SendBack() const
{
    return CameraSendBack(serial_, order_, commands_, ports_, stop_);
}
