#include "supervision/MyUsbThread.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <wx/log.h>

#include "camera/AccessPassword.h"
#include "logging/Logging.h"
#include "supervision/CameraConversations.h"
#include "supervision/CollectionRun.h"
#include "supervision/PortReport.h"
#include "supervision/SharedPorts.h"
#include "supervision/WindowRequests.h"

MyUsbThread::MyUsbThread(SharedPorts& ports, const BulkValues& bulk_values, StartupSignal* startup,
                         RequestQueue* requests)
    : wxThread(wxTHREAD_JOINABLE),
      ports_(ports),
      startup_(startup),
      requests_(requests),
      bulk_values_(bulk_values),
      desk_(ports)
{
}

MyUsbThread::~MyUsbThread()
{
    ReleaseUsb();
}

ConversationContext MyUsbThread::Context()
{
    return {ports_, *this, access_password_, bulk_values_, ports_.turn, ports_.services, context_};
}

wxThread::ExitCode MyUsbThread::Entry()
{
    ThreadLogging logging;
    access_password_ = AccessPassword();
    if (!StartUsb())
        return nullptr;

    requests_->WakeOnPost([this] { ports_.inbox.Wake(); });
    WallClock& clock = ports_.services.clock;
    ConversationQueue::TimePoint next_poll = clock.Steady();
    while (!ports_.stop.Raised()) {
        TakeNews();
        if (clock.Steady() >= next_poll) {
            if (!Poll())
                break;
            request_taken_ = false;
            next_poll = clock.Steady() + ports_.services.timing.request_wait;
        }
        TakeRequest();
        ConversationContext context = Context();
        conversations_.RunDue(context);
        desk_.ReapEndedRuns();
        Sleep(next_poll);
    }
    requests_->WakeOnPost(nullptr);
    // What the collections said until now still counts (the engine asks
    // them to wind down next, and takes what they say then itself).
    TakeNews();
    // A camera that is done still gets the LED that says so; nothing else
    // is said to any camera any more.
    ConversationContext context = Context();
    conversations_.WindDown(context);
    return nullptr;
}

void MyUsbThread::TakeNews()
{
    desk_.TakeNews([this](PortRecord& record, PortHappening what, const wxString& text, const wxString& detail) {
        return Happened(record, what, text, detail, nullptr);
    });
}

void MyUsbThread::ReleaseUsb()
{
    docks_.clear();
    if (!context_)
        return;
    libusb_exit(context_);
    context_ = nullptr;
}

bool MyUsbThread::StartUsb()
{
    if (libusb_init(&context_) != LIBUSB_SUCCESS) {
        context_ = nullptr;
        wxLogMessage(L"USBライブラリの初期化に失敗しました");
        startup_->Raise(0);
        return false;
    }

    {
        UsbDeviceList list(context_);
        if (!list.Ok()) {
            wxLogMessage(L"USBライブラリでエラーが発生しました");
            ReleaseUsb();
            startup_->Raise(0);
            return false;
        }
        docks_ = RecognizeStations(list.Devices(), list.Count());
    }
    station_count_ = static_cast<int>(docks_.size());
    startup_->Raise(station_count_);

    if (docks_.empty()) {
        wxLogMessage(L"ドッキングステーションを検出できませんでした");
        return false;
    }
    wxLogMessage(L"ドッキングステーションを%d台検出しました", static_cast<int>(docks_.size()));

    if (!ResetWaitingCameras())
        return false;
    return !ports_.stop.Raised();
}

bool MyUsbThread::ResetWaitingCameras()
{
    UsbDeviceList list(context_);
    if (!list.Ok()) {
        wxLogMessage(L"USBライブラリでエラーが発生しました");
        ReleaseUsb();
        return false;
    }
    for (ssize_t i = 0; i < list.Count(); ++i) {
        const auto info = DescribeDevice(list.Devices()[i]);
        if (!info || !info->IsSimpleCamera())
            continue;
        // A camera that cannot be opened is passed over. A reset can make a device enumerate anew,
        // so nothing from this list is kept for later polls.
        UsbHandle handle(info->device);
        if (handle.get())
            libusb_reset_device(handle.get());
    }
    return true;
}

bool MyUsbThread::Poll()
{
    UsbDeviceList list(context_);
    if (!list.Ok()) {
        wxLogMessage(L"USBライブラリでエラーが発生しました");
        return false;
    }
    // A docking station plugged in after the start is not on the dock list
    // (it is built once, from the start's stations): the operator is told
    // to restart.
    const std::size_t stations = RecognizeStations(list.Devices(), list.Count()).size();
    if (stations > std::max(stations_seen_, docks_.size()))
        wxLogMessage(L"ドッキングステーションが追加されました。アプリケーションを再起動してください");
    stations_seen_ = std::max(stations_seen_, stations);
    std::vector<CameraSeen> cameras;
    for (ssize_t i = 0; i < list.Count(); ++i) {
        const auto info = DescribeDevice(list.Devices()[i]);
        if (!info)
            continue;
        if (const std::optional<CameraMode> mode = ModeOf(*info))
            cameras.push_back({*info, *mode, StationOf(docks_, info->location)});
    }
    std::vector<RecordSnapshot> records;
    {
        std::lock_guard lock(ports_.PortTableLock);
        for (const auto& record : ports_.table.Records())
            records.push_back({record->serial, record->place.location, record->device.device.get(),
                               record->device.mode, record->Facts(ports_.intake_closed, ports_.services.timing),
                               conversations_.Busy(record.get()), record->identity, record->held_ids});
    }
    // A conversation whose camera left ends; what that means for the port
    // follows from the findings.
    ConversationContext context = Context();
    conversations_.DropIf(
        [&](const Conversation& c) {
            return std::none_of(cameras.begin(), cameras.end(),
                                [&](const CameraSeen& seen) { return seen.info.device == c.Device(); });
        },
        context);

    first_contact_.reset();
    const bool at_start = std::exchange(first_poll_, false);
    for (const Finding& finding : Reconcile(records, cameras)) {
        if (ports_.stop.Raised())
            break;
        Carry(finding, cameras, at_start);
    }
    return true;
}

void MyUsbThread::Carry(const Finding& finding, const std::vector<CameraSeen>& cameras, bool at_start)
{
    const CameraSeen* camera = finding.camera ? &cameras[*finding.camera] : nullptr;
    switch (finding.kind) {
    case Finding::Kind::NotInStation:
        wxLogMessage(L"ドッキングステーションに接続されていません");
        return;
    case Finding::Kind::NewCamera:
    case Finding::Kind::NewMscCamera:
        if (finding.kind == Finding::Kind::NewCamera)
            NewCamera(*camera);
        else
            NewMscCamera(*camera, at_start);
        return;
    case Finding::Kind::BackInSimple:
    case Finding::Kind::Happening:
        break;
    }
    PortRecord* record = nullptr;
    {
        std::lock_guard lock(ports_.PortTableLock);
        record = ports_.table.FindBySerial(finding.serial);
    }
    if (!record || (camera && conversations_.Busy(record)))
        return;
    if (finding.kind == Finding::Kind::BackInSimple) {
        conversations_.Add(std::make_unique<ReturnFromMsc>(*record, UsbDeviceRef(camera->info.device)),
                           FirstContact());
        return;
    }
    const PortStep step =
        Happened(*record, finding.what, wxString(), wxString(), camera ? camera->info.device : nullptr);
    if (step.try_switch && !step.remove)
        conversations_.Add(std::make_unique<SwitchToMsc>(*record, UsbDeviceRef(camera->info.device)),
                           ports_.services.clock.Steady());
}

void MyUsbThread::NewCamera(const CameraSeen& camera, bool settled)
{
    const PortStep step = NextPortStep(
        PortFacts{PortState::Empty, ModeChange::None, {}, ports_.intake_closed, ports_.services.timing},
        PortHappening::Detected);
    if (step.state == PortState::Empty)
        return;  // nothing new starts
    auto record = std::make_unique<PortRecord>(PortAddress{camera.station->dock->dock_no, camera.station->port_no},
                                               PortPlace{camera.station->dock, camera.info.location},
                                               PortDevice::Of(camera.info, CameraMode::Simple), step.state,
                                               ports_.services.clock);
    if (ports_.make_collection)
        record->collection = ports_.make_collection(record->serial, ports_);
    PortRecord& made = *record;
    ReportPortStep(*ports_.events, made.address, step);  // before any later state of the record
    {
        std::lock_guard lock(ports_.PortTableLock);
        ports_.table.Append(std::move(record));
    }
    // A camera asked who it is a moment ago has settled already.
    const auto due = settled ? ports_.services.clock.Steady() : FirstContact();
    conversations_.Add(std::make_unique<CheckNewCamera>(made, UsbDeviceRef(camera.info.device)), due);
}

void MyUsbThread::NewMscCamera(const CameraSeen& camera, bool at_start)
{
    const PortStep step = NextPortStep(
        PortFacts{PortState::Empty, ModeChange::None, {}, ports_.intake_closed, ports_.services.timing},
        at_start ? PortHappening::MscAtStart : PortHappening::MscArrived);
    if (step.state == PortState::Empty)
        return;
    auto record = std::make_unique<PortRecord>(PortAddress{camera.station->dock->dock_no, camera.station->port_no},
                                               PortPlace{camera.station->dock, camera.info.location},
                                               PortDevice::Of(camera.info, CameraMode::Msc), step.state,
                                               ports_.services.clock);
    if (at_start) {
        // There when the application started: never checked in simple mode,
        // its IDs are empty, and it is never collected (it has no
        // collection) until it is docked again.
        record->identity = CameraIds{};
    } else if (ports_.make_collection) {
        // Docked later: its run sends it back to simple mode, where it is
        // checked as a new camera. Its IDs are known only then.
        record->collection = ports_.make_collection(record->serial, ports_);
    }
    // Reported before the record is in the table: another worker may take
    // it up (its volume found) at once, and the window must hear of this
    // state before that one.
    ReportPortStep(*ports_.events, record->address, step, wxString(),
                   NoteOf(at_start ? PortHappening::MscAtStart : PortHappening::MscArrived, step, wxString()));
    std::lock_guard lock(ports_.PortTableLock);
    ports_.table.Append(std::move(record));
}

PortStep MyUsbThread::Happened(PortRecord& record, PortHappening what, const wxString& text,
                               const wxString& detail, libusb_device* camera)
{
    PortDesk::Outcome outcome = desk_.Commit(record, what, text, detail, camera);
    const PortStep& step = outcome.step;
    if (!outcome.gone) {
        if (step.check_anew)
            conversations_.Add(std::make_unique<CheckNewCamera>(record, record.device.device), FirstContact());
        return step;
    }
    ConversationContext context = Context();
    conversations_.DropFor(outcome.gone.get(), context);
    if (step.check_anew && camera) {
        const auto info = DescribeDevice(camera);
        const auto station = info ? StationOf(docks_, info->location) : std::nullopt;
        // Another camera found where a camera was sent back has just told
        // who it is; any other is owed its first-contact rest.
        if (info && station)
            NewCamera(CameraSeen{*info, CameraMode::Simple, station}, what == PortHappening::OtherCamera);
    }
    return step;
}

// Reads the bus afresh, unlike CameraAt. SwitchToMsc relies on it to tell an unanswered order from
// one the camera has already obeyed.
bool MyUsbThread::DeviceOnBus(libusb_device* device)
{
    UsbDeviceList list(context_);
    if (!list.Ok())
        return true;  // not known to have gone
    for (ssize_t i = 0; i < list.Count(); ++i)
        if (list.Devices()[i] == device)
            return true;
    return false;
}

ConversationQueue::TimePoint MyUsbThread::FirstContact()
{
    if (!first_contact_)
        first_contact_ = ports_.services.clock.RestUntil(ports_.services.timing.first_contact_sleep);
    return *first_contact_;
}

void MyUsbThread::TakeRequest()
{
    if (request_taken_)
        return;
    if (!pending_request_) {
        MyMessage message;
        if (requests_->ReceiveTimeout(0, message) != wxMSGQUEUE_NO_ERROR)
            return;
        pending_request_ = message;
    }
    request_taken_ = true;
    std::unique_ptr<Conversation> request = ::TakeRequest(ports_, *pending_request_);
    pending_request_.reset();
    if (request)
        conversations_.Add(std::move(request), ports_.services.clock.Steady());
}

void MyUsbThread::Sleep(ConversationQueue::TimePoint next_poll)
{
    WallClock& clock = ports_.services.clock;
    ConversationQueue::TimePoint until = next_poll;
    if (const auto due = conversations_.NextDue())
        until = std::min(until, *due);
    {
        // A collection that was asked to stop is joined soon after it ends.
        std::lock_guard lock(ports_.ending_mutex);
        if (!ports_.ending.empty())
            until = std::min(until, clock.Steady() + std::chrono::milliseconds(100));
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - clock.Steady());
    if (wait.count() <= 0)
        return;
    // A worker's news, a window request or the end wakes the thread.
    ports_.inbox.WaitFor(wait);
}
