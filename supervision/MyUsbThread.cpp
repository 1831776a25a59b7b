#include "supervision/MyUsbThread.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <wx/log.h>

#include "camera/AccessPassword.h"
#include "camera/Clock.h"
#include "camera/SimpleCommands.h"
#include "camera/Timing.h"
#include "camera/UsbContext.h"
#include "platform/Devices.h"
#include "platform/PathText.h"
#include "platform/System.h"
#include "settings/Logging.h"
#include "supervision/CameraIds.h"
#include "supervision/PortReport.h"
#include "supervision/PortState.h"
#include "supervision/PortTable.h"
#include "supervision/SaveFolder.h"
#include "supervision/SharedPorts.h"

namespace {

// Runs a command and, when it fails, once more.
template <typename Command>
bool Twice(Command command)
{
    int result = 0;
    return command(result) == 1 || command(result) == 1;
}

wxString IdentityText(const std::string& camera_id, const std::string& user_id, std::uint16_t bcd)
{
    return wxString::Format("%s\n%s\n%04X", DisplayId(camera_id), DisplayId(user_id), bcd);
}

void FillLocation(PortRecord& record, const UsbDeviceInfo& camera)
{
    record.bus = camera.location.bus;
    record.path_len = camera.location.path_len;
    std::memcpy(record.path, camera.location.path, sizeof record.path);
}

void TakeDevice(PortRecord& record, const UsbDeviceInfo& camera)
{
    record.vid = camera.vid;
    record.pid = camera.pid;
    record.bcd = camera.bcd;
    record.device = UsbDeviceRef(camera.device);
}

bool InSimpleMode(const PortRecord& record)
{
    return record.vid == kSimpleVid && record.pid == kSimplePid;
}

bool InMscMode(const PortRecord& record)
{
    return record.vid == kMscVid && record.pid == kMscPid;
}

// The device at a record's place is its camera back in the mode it was sent
// to.
bool SentToOtherMode(const PortRecord& record, const UsbDeviceInfo& device)
{
    if (device.IsMscCamera())
        return InSimpleMode(record) && (record.state == ST_TO_MSC || record.state == ST_TO_MSC_GONE);
    return InMscMode(record) && (record.state == ST_TO_SIMPLE || record.state == ST_TO_SIMPLE_GONE ||
                                 record.state == ST_STOPPED || record.state == ST_INCOMPLETE);
}

// The camera ID and user ID as the USB thread writes them: narrow text of the
// system's multibyte conversion.
std::string Narrow(const wxString& text)
{
    return std::string(text.mb_str(wxConvLibc));
}

}  // namespace

MyUsbThread::MyUsbThread(SharedPorts& ports, const BulkValues& bulk_values, StartupSignal* startup,
                         RequestQueue* requests)
    : wxThread(wxTHREAD_JOINABLE), ports_(ports), startup_(startup), requests_(requests), bulk_values_(bulk_values)
{
}

MyUsbThread::~MyUsbThread()
{
    ReleaseUsb();
}

wxThread::ExitCode MyUsbThread::Entry()
{
    ThreadLogging logging;
    access_password_ = AccessPassword();

    if (!StartUsb())
        return nullptr;
    while (!ports_.stop.Raised()) {
        if (!PollCycle())
            return nullptr;
        RequestStep();
    }
    return nullptr;
}

void MyUsbThread::ReleaseUsb()
{
    docks_.clear();
    if (!context_)
        return;
    if (UsbContext() == context_)
        PublishUsbContext(nullptr);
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
    PublishUsbContext(context_);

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
        UsbHandle handle(info->device);
        if (handle.get())
            libusb_reset_device(handle.get());
    }
    return true;
}

bool MyUsbThread::PollCycle()
{
    UsbDeviceList list(context_);
    if (!list.Ok()) {
        wxLogMessage(L"USBライブラリでエラーが発生しました");
        return false;
    }
    std::vector<UsbDeviceInfo> devices, cameras;
    for (ssize_t i = 0; i < list.Count(); ++i) {
        const auto info = DescribeDevice(list.Devices()[i]);
        if (!info)
            continue;
        devices.push_back(*info);
        if (info->IsSimpleCamera() || info->IsMscCamera())
            cameras.push_back(*info);
    }

    DisconnectPass(cameras);
    first_contact_ = true;
    caught_up_.clear();
    // While a camera's commands rest, cameras back in mass-storage mode take
    // their device.
    WorkAfterPauses catch_up([this] { CatchUpReturns(false); });
    for (const UsbDeviceInfo& device : devices) {
        if (ports_.stop.Raised())
            break;
        // A camera that came back in mass-storage mode during this cycle
        // has left its simple-mode device in this cycle's list.
        if (std::find(caught_up_.begin(), caught_up_.end(), device.location) != caught_up_.end())
            continue;
        if (device.IsSimpleCamera()) {
            talked_to_camera_ = false;
            SimpleModeStep(device);
            if (talked_to_camera_)
                CatchUpReturns(true);
        } else if (device.IsMscCamera()) {
            MscModeStep(device);
        }
    }
    return true;
}

void MyUsbThread::CatchUpReturns(bool simple_mode_too)
{
    // A new camera takes about ten seconds, a returning one two; cameras
    // that changed mode as they were told to meanwhile are taken now, not at
    // the end of a long cycle: those back in mass-storage mode so that their
    // collection starts (table work only, done after every pause), those
    // back in simple mode so that they are done (two commands, done between
    // two cameras).
    UsbDeviceList list(context_);
    if (!list.Ok())
        return;
    for (ssize_t i = 0; i < list.Count() && !ports_.stop.Raised(); ++i) {
        const auto info = DescribeDevice(list.Devices()[i]);
        if (!info || !(info->IsMscCamera() || (simple_mode_too && info->IsSimpleCamera())))
            continue;
        const auto station = StationOf(docks_, info->location);
        if (!station)
            continue;
        PortRecord* record = nullptr;
        {
            std::lock_guard lock(ports_.PortTableLock);
            record = ports_.table.FindByLocation(info->location.bus, info->location.path, info->location.path_len);
            if (!record || !SentToOtherMode(*record, *info))
                continue;
        }
        caught_up_.push_back(info->location);
        if (info->IsMscCamera())
            MscModeStep(*info);
        else
            CameraBackFromMsc(*record, *info, *station);
    }
}

void MyUsbThread::Announce(const Report& report)
{
    ReportPortStep(*ports_.events, report.address, report.step, report.identity);
}

namespace {

// The record's camera is still at its port: its own device, or a device of
// the other mode (a change of mode that the device steps follow). A
// different device in the same mode is a camera that was taken out and
// docked again, or another camera.
UsbLocation PlaceOf(const PortRecord& record)
{
    UsbLocation at;
    at.bus = record.bus;
    at.path_len = record.path_len;
    std::memcpy(at.path, record.path, sizeof at.path);
    return at;
}

bool StillHere(const PortRecord& record, const std::vector<UsbDeviceInfo>& cameras)
{
    const UsbLocation at = PlaceOf(record);
    for (const UsbDeviceInfo& camera : cameras) {
        if (!(camera.location == at))
            continue;
        if (camera.device == record.device.get() || camera.IsSimpleCamera() != InSimpleMode(record))
            return true;
    }
    return false;
}

// The camera has already come back in the mode it was sent to; the device
// steps of this cycle take it.
bool BackInOtherMode(const PortRecord& record, const std::vector<UsbDeviceInfo>& cameras)
{
    const UsbLocation at = PlaceOf(record);
    return std::any_of(cameras.begin(), cameras.end(), [&](const UsbDeviceInfo& camera) {
        return camera.location == at && camera.IsSimpleCamera() != InSimpleMode(record);
    });
}

}  // namespace

void MyUsbThread::Retire(std::unique_ptr<PortRecord> record)
{
    // Without the lock: a running collection is stopped and waited for
    // before its record goes; it takes the lock to commit its end.
    record->EndCollection();
}

void MyUsbThread::DisconnectPass(const std::vector<UsbDeviceInfo>& cameras)
{
    std::vector<Report> reports;
    std::vector<std::unique_ptr<PortRecord>> gone;
    {
        std::lock_guard lock(ports_.PortTableLock);
        std::vector<PortRecord*> leaving;
        for (const auto& record : ports_.table.Records()) {
            PortHappening what;
            const int state = record->state;
            const bool here = StillHere(*record, cameras);
            // Cameras on their way between modes are waited for, but not for
            // ever.
            const bool switching = state == ST_TO_MSC || state == ST_TO_MSC_GONE || (state == ST_INCOMPLETE && !here);
            if (switching && record->InStateFor() > Timing.msc_return_limit && !BackInOtherMode(*record, cameras))
                what = PortHappening::SwitchTimedOut;
            else if (!here)
                what = PortHappening::CameraGone;
            else
                continue;
            const PortStep step = NextPortStep(state, what);
            if (!step.Changes(state))
                continue;
            reports.push_back({record->Address(), step, {}});
            if (step.remove)
                leaving.push_back(record.get());
            else
                record->Enter(step.state);
        }
        for (PortRecord* record : leaving)
            gone.push_back(ports_.table.Erase(record));
    }
    for (auto& record : gone)
        Retire(std::move(record));
    for (const Report& report : reports)
        Announce(report);
}

void MyUsbThread::FirstContactRest(const PortStep& step)
{
    if (!step.first_contact_rest || !first_contact_)
        return;
    first_contact_ = false;
    ::Pause(Timing.first_contact_sleep);  // through the clock in force
}

void MyUsbThread::SimpleModeStep(const UsbDeviceInfo& camera)
{
    const auto station = StationOf(docks_, camera.location);
    if (!station) {
        wxLogMessage(L"ドッキングステーションに接続されていません");
        return;
    }

    Report report;
    PortRecord* record = nullptr;
    std::unique_ptr<PortRecord> gone;
    UsbDeviceRef device;
    bool returning = false;
    {
        std::lock_guard lock(ports_.PortTableLock);
        record = ports_.table.FindByLocation(camera.location.bus, camera.location.path, camera.location.path_len);
        if (record && InSimpleMode(*record)) {
            report.address = record->Address();
            report.step = NextPortStep(record->state, PortHappening::SimpleDevice);
            if (report.step.remove)
                gone = ports_.table.Erase(record);
            else
                record->Enter(report.step.state);
            device = record->device;
        } else if (record && InMscMode(*record)) {
            returning = true;
        } else if (record) {
            wxLogMessage(L"カメラ(シンプルモード)を検出しました(不明)");
            return;
        }
    }
    if (!record) {
        if (!ports_.intake_closed)
            NewCameraCheck(camera, *station);
        return;
    }
    if (returning) {
        CameraBackFromMsc(*record, camera, *station);
        return;
    }
    if (gone) {
        Retire(std::move(gone));
        Announce(report);
        if (report.step.check_anew && !ports_.intake_closed)
            NewCameraCheck(camera, *station);
        return;
    }

    Announce(report);
    if (report.step.try_switch && !ports_.intake_closed)
        TrySwitch(*record, device);
}

void MyUsbThread::CameraBackFromMsc(PortRecord& record, const UsbDeviceInfo& camera, const StationPort& station)
{
    // Only this thread removes records, so the record stays while the
    // camera is asked who it is: a camera docked in its place must not be
    // taken for the one that was sent back.
    talked_to_camera_ = true;
    std::optional<std::string> camera_id, user_id;
    {
        std::lock_guard lock(ports_.PortTableLock);
        camera_id = record.camera_id;
        user_id = record.user_id;
    }
    FirstContactRest(NextPortStep(ST_TO_SIMPLE, PortHappening::SimpleAfterMsc));
    UsbHandle handle(camera.device);
    BasicInfo info;
    const bool read = Twice([&](int& r) { return GetBasicInfo(handle.get(), access_password_, info, r); });
    const bool same = read && camera_id && user_id && info.CameraId() == *camera_id && info.UserId() == *user_id;

    Report report{record.Address(), {}, {}};
    std::unique_ptr<PortRecord> gone;
    {
        std::lock_guard lock(ports_.PortTableLock);
        report.step = NextPortStep(record.state, same ? PortHappening::SimpleAfterMsc : PortHappening::OtherCamera);
        if (report.step.remove) {
            gone = ports_.table.Erase(&record);
        } else {
            TakeDevice(record, camera);
            record.Enter(report.step.state);
        }
    }
    if (gone) {
        handle.Close();
        Retire(std::move(gone));
        Announce(report);
        if (report.step.check_anew && !ports_.intake_closed)
            NewCameraCheck(camera, station);
        return;
    }
    Announce(report);
    if (report.step.led != PortLed::Back && report.step.led != PortLed::Held)
        return;
    const std::uint8_t code = report.step.led == PortLed::Back ? kLedBackInSimpleMode : kLedCameraHeld;
    if (!Twice([&](int& r) { return Set_Led_Simple(handle.get(), access_password_, code, r); }))
        wxLogMessage("%s", report.address.LogPrefix() + "Set_Led_Simple failed");
}

void MyUsbThread::TrySwitch(PortRecord& record, const UsbDeviceRef& device)
{
    // Only this thread removes records, so the record outlives the switch.
    talked_to_camera_ = true;
    const PortAddress address = record.Address();
    PortHappening outcome = PortHappening::NoFreeLetter;
    if (FreeDriveLetter(ST_WAIT_DRIVE)) {
        UsbHandle handle(device.get());
        outcome = SwitchToMsc(address, handle);
    }
    Report report{address, {}, {}};
    {
        std::lock_guard lock(ports_.PortTableLock);
        report.step = NextPortStep(record.state, outcome);
        record.Enter(report.step.state);
    }
    Announce(report);
}

PortHappening MyUsbThread::SwitchToMsc(PortAddress address, UsbHandle& handle)
{
    std::lock_guard mode_switch(ports_.ModeSwitchLock);
    WorkAfterPauses none(nullptr);  // the table lock comes before this one
    wxLogMessage("%s", address.LogPrefix() + L"MSCモードに遷移させます");
    const bool switched = Twice([&](int& r) { return SetMSDC(handle.get(), access_password_, r); });
    return switched ? PortHappening::Switched : PortHappening::SwitchFailed;
}

void MyUsbThread::NewCameraCheck(const UsbDeviceInfo& camera, const StationPort& station)
{
    talked_to_camera_ = true;
    auto record = std::make_unique<PortRecord>();
    record->dock = station.dock;
    FillLocation(*record, camera);
    TakeDevice(*record, camera);
    record->dock_no = station.dock->dock_no;
    record->port_no = station.port_no;
    if (ports_.make_collection)
        record->save_thread = ports_.make_collection(*record, ports_);
    const PortAddress address = record->Address();
    const wxString prefix = address.LogPrefix();

    const PortStep detected = NextPortStep(ST_EMPTY, PortHappening::Detected);
    record->Enter(detected.state);
    Announce({address, detected, {}});
    FirstContactRest(detected);
    if (ports_.intake_closed)
        return;

    UsbHandle handle(record->device.get());
    BasicInfo info;
    if (!Twice([&](int& r) { return GetBasicInfo(handle.get(), access_password_, info, r); })) {
        Hold(std::move(record), handle, PortHappening::IdUnreadable, wxString());
        return;
    }
    // The IDs stay out of the record until the camera passed every check:
    // a held camera takes part in no duplicate check and no volume match.
    const std::string camera_id = info.CameraId();
    const std::string user_id = info.UserId();
    const wxString identity = IdentityText(camera_id, user_id, record->bcd);

    if (record->bcd < 0x0101) {
        Hold(std::move(record), handle, PortHappening::FirmwareOld, identity);
        return;
    }
    if (info.CameraIdUnset()) {
        Hold(std::move(record), handle, PortHappening::IdUnset, identity);
        return;
    }
    // The IDs name the camera's folder below the save folder: anything but a
    // plain folder name must be set anew from the camera dialog first.
    if (!IsPlainFolderName(camera_id) || !IsPlainFolderName(user_id)) {
        Hold(std::move(record), handle, PortHappening::IdUnusable, identity,
             DisplayId(camera_id) + " / " + DisplayId(user_id));
        return;
    }
    {
        std::unique_lock lock(ports_.PortTableLock);
        if (ports_.table.FindByIdentity(camera_id, user_id)) {
            lock.unlock();
            Hold(std::move(record), handle, PortHappening::IdDuplicate, identity);
            return;
        }
    }

    record->camera_id = camera_id;
    record->user_id = user_id;
    Announce({address, NextPortStep(record->state, PortHappening::IdAccepted), identity});
    if (!CreateSaveFolder(address, camera_id, user_id)) {
        Hold(std::move(record), handle, PortHappening::FolderNotMade, identity);
        return;
    }

    if (Twice([&](int& r) { return SetClock(handle.get(), access_password_, r); }))
        wxLogMessage("%s", prefix + L"時刻を同期しました");
    else
        wxLogMessage("%s", prefix + L"時刻の同期ができませんでした");

    SettingsUpdateLines lines;
    lines.before_write = prefix + L"一括設定を行います";
    lines.after_write = L"一括設定を行いました";
    switch (UpdateSettings(handle.get(), access_password_, bulk_values_, 2, lines)) {
    case SettingsOutcome::NotRead:
        wxLogMessage("%s", prefix + L"設定を読み出せませんでした");
        break;
    case SettingsOutcome::OutOfRange:
        wxLogMessage("%s", prefix + L"設定値が範囲外です");
        break;
    case SettingsOutcome::NotWritten:
        wxLogMessage("SetMenuConfig failed");
        break;
    case SettingsOutcome::Unchanged:
    case SettingsOutcome::Written:
        break;
    }
    if (ports_.intake_closed)
        return;

    PortHappening outcome = PortHappening::NoFreeLetter;
    if (FreeDriveLetter(ST_DETECTED))
        outcome = SwitchToMsc(address, handle);
    handle.Close();

    Report report{address, {}, {}};
    {
        std::lock_guard lock(ports_.PortTableLock);
        report.step = NextPortStep(record->state, outcome);
        record->Enter(report.step.state);
        ports_.table.Append(std::move(record));
    }
    Announce(report);
}

void MyUsbThread::Hold(std::unique_ptr<PortRecord> record, UsbHandle& handle, PortHappening why,
                       const wxString& identity, const wxString& detail)
{
    Report report{record->Address(), {}, identity};
    {
        std::lock_guard lock(ports_.PortTableLock);
        report.step = NextPortStep(record->state, why, detail);
        record->Enter(report.step.state);
        ports_.table.Append(std::move(record));
    }
    Announce(report);
    if (!Twice([&](int& r) { return Set_Led_Simple(handle.get(), access_password_, kLedCameraHeld, r); }))
        wxLogMessage("%s", report.address.LogPrefix() + "Set_Led_Simple failed");
}

bool MyUsbThread::CreateSaveFolder(PortAddress address, const std::string& camera_id, const std::string& user_id)
{
    const wxString prefix = address.LogPrefix();
    const std::filesystem::path folder = PathFromText(SaveFolder) / camera_id / user_id;
    const wxString path = PathText(folder);
    if (platform::IsDirectory(folder))
        return true;
    wxLogMessage(prefix + L"%sが存在しません", path);
    const bool created = platform::MakeDirectories(folder);
    if (created)
        wxLogMessage(prefix + L"%sを作成しました", path);
    else
        wxLogMessage(prefix + L"%sの作成に失敗しました", path);
    return created;
}

void MyUsbThread::MscModeStep(const UsbDeviceInfo& camera)
{
    Report report;
    {
        std::lock_guard lock(ports_.PortTableLock);
        PortRecord* record =
            ports_.table.FindByLocation(camera.location.bus, camera.location.path, camera.location.path_len);
        if (!record) {
            const auto station = StationOf(docks_, camera.location);
            if (!station)
                return;
            auto fresh = std::make_unique<PortRecord>();
            fresh->dock = station->dock;
            FillLocation(*fresh, camera);
            TakeDevice(*fresh, camera);
            fresh->dock_no = station->dock->dock_no;
            fresh->port_no = station->port_no;
            fresh->camera_id = std::string();
            fresh->user_id = std::string();
            report.address = fresh->Address();
            report.step = NextPortStep(ST_EMPTY, PortHappening::MscAtStart);
            fresh->Enter(report.step.state);
            ports_.table.Append(std::move(fresh));
        } else if (InSimpleMode(*record)) {
            report.address = record->Address();
            report.step = NextPortStep(record->state, PortHappening::MscDevice);
            if (report.step.take_device)
                TakeDevice(*record, camera);
            record->Enter(report.step.state);
        } else if (!InMscMode(*record)) {
            report.step.log = L"カメラ(MSCモード)を検出しました(不明)";
        }
    }
    if (report.address.dock_no == 0) {
        if (!report.step.log.empty())
            wxLogMessage("%s", report.step.log);
        return;
    }
    Announce(report);
}

bool MyUsbThread::FreeDriveLetter(int state)
{
    const std::uint32_t in_use = platform::Devices().LogicalDrives() & ~std::uint32_t{0x7};  // not A, B, C
    const int used = std::popcount(in_use);
    std::lock_guard lock(ports_.PortTableLock);
    const int waiting = state == ST_WAIT_DRIVE ? 0 : ports_.table.CountInStates({ST_WAIT_DRIVE});
    const int on_the_way = ports_.table.CountInStates({ST_TO_MSC, ST_TO_MSC_GONE, ST_MSC});
    return 23 - used - on_the_way - waiting >= 1;
}

void MyUsbThread::RequestStep()
{
    MyMessage message;
    if (requests_->ReceiveTimeout(static_cast<long>(Timing.request_wait.count()), message) != wxMSGQUEUE_NO_ERROR)
        return;
    UsbDeviceRef device;
    bool found = false;
    {
        std::lock_guard lock(ports_.PortTableLock);
        if (const PortRecord* record = ports_.table.FindByAddress(message.dock_no, message.port_no)) {
            found = true;
            device = record->device;
        }
    }
    const PortAddress address{message.dock_no, message.port_no};
    if (!found)
        message.result = MyMessage::NoRecord;
    else if (message.request == MyMessage::SetIds)
        WriteIds(address, device, message);
    else if (message.request == MyMessage::ChangePassword)
        ChangeCameraPassword(address, device, message);
    else
        message.result = MyMessage::UnknownRequest;
    PostRequestResult(*ports_.events, message);
}

void MyUsbThread::WriteIds(PortAddress address, const UsbDeviceRef& device, MyMessage& message)
{
    UsbHandle handle(device.get());
    BasicInfo info;
    if (!Twice([&](int& r) { return GetBasicInfo(handle.get(), access_password_, info, r); })) {
        wxLogMessage("%s", address.LogPrefix() + L"IDを読み出せませんでした");
        message.result = MyMessage::Failed;
        return;
    }
    info.SetIds(Narrow(message.text[0]), Narrow(message.text[1]));
    int result = 0;
    if (SetBasicInfo(handle.get(), access_password_, info, result) == 1) {
        wxLogMessage("%s", address.LogPrefix() + L"IDを設定しました");
        message.result = MyMessage::Done;
    } else {
        wxLogMessage("%s", address.LogPrefix() + L"IDを設定できませんでした");
        message.result = MyMessage::Failed;
    }
}

void MyUsbThread::ChangeCameraPassword(PortAddress address, const UsbDeviceRef& device, MyMessage& message)
{
    const std::string current = Narrow(message.text[0]);
    const std::string wanted = Narrow(message.text[1]);
    UsbHandle handle(device.get());
    int result = 0;
    if (ChangePassword(handle.get(), wanted, current, result) == 1) {
        wxLogMessage("%s", address.LogPrefix() + L"パスワードを変更しました");
        message.result = MyMessage::Done;
    } else {
        wxLogMessage("%s", address.LogPrefix() + L"パスワードを変更できませんでした");
        message.result = MyMessage::Failed;
    }
}
