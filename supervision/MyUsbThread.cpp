#include "supervision/MyUsbThread.h"

#include <bit>
#include <cstring>
#include <thread>

#include <wx/filename.h>
#include <wx/log.h>

#include "camera/AccessPassword.h"
#include "camera/SimpleCommands.h"
#include "camera/Timing.h"
#include "camera/UsbContext.h"
#include "collection/MyFileSaveThread.h"
#include "platform/Devices.h"
#include "settings/MyConfig.h"
#include "supervision/PortState.h"
#include "supervision/PortTable.h"
#include "supervision/SaveFolder.h"

namespace {

// Runs a command and, when it fails, once more.
template <typename Command>
bool Twice(Command command)
{
    int result = 0;
    return command(result) == 1 || command(result) == 1;
}

wxString IdentityText(const PortRecord& record)
{
    return wxString::Format("%s\n%s\n%04X", DisplayId(record.camera_id.value_or("")),
                            DisplayId(record.user_id.value_or("")), record.bcd);
}

void FillLocation(PortRecord& record, const UsbDeviceInfo& camera)
{
    record.bus = camera.location.bus;
    record.path_len = camera.location.path_len;
    std::memcpy(record.path, camera.location.path, sizeof record.path);
    record.vid = camera.vid;
    record.pid = camera.pid;
    record.bcd = camera.bcd;
    record.device = UsbDeviceRef(camera.device);
}

// The camera ID and user ID as the USB thread writes them: narrow text of the
// system's multibyte conversion.
std::string Narrow(const wxString& text)
{
    return std::string(text.mb_str(wxConvLibc));
}

}  // namespace

bool IsPlainFolderName(const std::string& id)
{
    if (id.empty() || id == "." || id == "..")
        return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    return true;
}

wxString DisplayId(const std::string& id)
{
    std::string shown = id;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    wxString text(shown.c_str(), wxConvLibc);
    if (text.empty() && !shown.empty())
        text = wxString::From8BitData(shown.c_str());
    return text;
}

MyUsbThread::MyUsbThread(MyConfig* config, EventSinkPtr events, StartupSignal* startup,
                         RequestQueue* requests, wxThreadKind kind)
    : wxThread(kind), config_(config), events_(std::move(events)), startup_(startup), requests_(requests)
{
}

MyUsbThread::~MyUsbThread() = default;

wxThread::ExitCode MyUsbThread::Entry()
{
    bulk_values_ = ParseBulkSettings(config_->bulk_settings);
    access_password_ = AccessPassword();

    if (!StartUsb())
        return nullptr;
    while (!TestDestroy()) {
        if (!PollCycle())
            return nullptr;
        RequestStep();
    }
    return nullptr;
}

void MyUsbThread::ReleaseUsb()
{
    docks_.clear();
    PublishUsbContext(nullptr);
    if (context_)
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
    return !TestDestroy();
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
        ReleaseUsb();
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
    for (const UsbDeviceInfo& device : devices) {
        if (device.IsSimpleCamera())
            SimpleModeStep(device);
        else if (device.IsMscCamera())
            MscModeStep(device);
    }
    return true;
}

void MyUsbThread::DisconnectPass(const std::vector<UsbDeviceInfo>& cameras)
{
    wxMutexLocker lock(PortTableLock);
    std::vector<PortRecord*> gone;
    for (const auto& record : PortTable.Records()) {
        UsbLocation at;
        at.bus = record->bus;
        at.path_len = record->path_len;
        std::memcpy(at.path, record->path, sizeof at.path);
        bool present = false;
        for (const UsbDeviceInfo& camera : cameras)
            present = present || camera.location == at;
        if (present)
            continue;

        const PortAddress address = record->Address();
        switch (record->state.load()) {
        case ST_TO_SIMPLE:
            record->state = ST_TO_SIMPLE_GONE;
            wxLogMessage(address.LogPrefix() + L"カメラ切断(シンプルモードに遷移中)");
            break;
        case ST_TO_MSC:
            record->state = ST_TO_MSC_GONE;
            wxLogMessage(address.LogPrefix() + L"カメラ切断(MSCモードに遷移中)");
            break;
        case ST_TO_MSC_GONE:
        case ST_TO_SIMPLE_GONE:
            break;
        default:
            gone.push_back(record.get());
            break;
        }
    }
    for (PortRecord* record : gone) {
        const PortAddress address = record->Address();
        // Stops and waits for a running collection, then releases the device.
        PortTable.Erase(record).reset();
        wxLogMessage(address.LogPrefix() + L"カメラ切断");
        PostPortState(*events_, address, ST_EMPTY);
    }
}

void MyUsbThread::FirstContactSleep()
{
    if (!first_contact_)
        return;
    first_contact_ = false;
    std::this_thread::sleep_for(Timing.first_contact_sleep);
}

void MyUsbThread::SimpleModeStep(const UsbDeviceInfo& camera)
{
    const auto station = StationOf(docks_, camera.location);
    if (!station) {
        wxLogMessage(L"ドッキングステーションに接続されていません");
        return;
    }

    wxMutexLocker lock(PortTableLock);
    PortRecord* record = PortTable.FindByLocation(camera.location.bus, camera.location.path,
                                                  camera.location.path_len);
    if (!record) {
        PortTableLock.Unlock();
        NewCameraCheck(camera, *station);
        PortTableLock.Lock();
        return;
    }

    const PortAddress address = record->Address();
    if (record->vid == kSimpleVid && record->pid == kSimplePid) {
        const int state = record->state;
        if (state == ST_WAIT_DRIVE) {
            int next = ST_WAIT_DRIVE;
            if (FreeDriveLetter(ST_WAIT_DRIVE)) {
                UsbHandle handle(record->device.get());
                if (SwitchToMsc(*record, handle))
                    next = ST_TO_MSC;
            }
            record->state = next;
            PostPortState(*events_, address, next);
        } else if (state == ST_TO_MSC_GONE) {
            record->state = ST_BACK_OTHER;
            PostPortState(*events_, address, ST_BACK_OTHER);
        }
    } else if (record->vid == kMscVid && record->pid == kMscPid) {
        wxLogMessage(address.LogPrefix() + L"カメラ(シンプルモード)を検出しました(MSCモードからの遷移)");
        const int state = record->state;
        const int next = state == ST_STOPPED                                 ? ST_BACK_AFTER_STOP
                         : (state == ST_TO_SIMPLE || state == ST_TO_SIMPLE_GONE) ? ST_DONE
                                                                               : ST_BACK_OTHER;
        record->vid = camera.vid;
        record->pid = camera.pid;
        record->bcd = camera.bcd;
        record->device = UsbDeviceRef(camera.device);
        record->state = next;
        PostPortState(*events_, address, next, wxString());
        FirstContactSleep();
        UsbHandle handle(record->device.get());
        if (!Twice([&](int& r) { return Set_Led_Simple(handle.get(), access_password_, kLedBackInSimpleMode, r); }))
            wxLogMessage(address.LogPrefix() + "Set_Led_Simple failed");
    } else {
        wxLogMessage(L"カメラ(シンプルモード)を検出しました(不明)");
    }
}

bool MyUsbThread::SwitchToMsc(PortRecord& record, UsbHandle& handle)
{
    const PortAddress address = record.Address();
    bool switched;
    {
        wxMutexLocker mode_switch(ModeSwitchLock);
        wxLogMessage(address.LogPrefix() + L"MSCモードに遷移させます");
        switched = Twice([&](int& r) { return SetMSDC(handle.get(), access_password_, r); });
    }
    if (!switched)
        wxLogMessage(address.LogPrefix() + "SetMSDC failed");
    return switched;
}

void MyUsbThread::NewCameraCheck(const UsbDeviceInfo& camera, const StationPort& station)
{
    auto record = std::make_unique<PortRecord>();
    record->dock = station.dock;
    FillLocation(*record, camera);
    record->dock_no = station.dock->dock_no;
    record->port_no = station.port_no;
    record->save_thread = std::make_unique<MyFileSaveThread>(*record, events_);
    const PortAddress address = record->Address();
    const wxString prefix = address.LogPrefix();

    wxLogMessage(prefix + L"カメラ(シンプルモード)を検出しました");
    record->state = ST_DETECTED;
    PostPortState(*events_, address, ST_DETECTED);
    FirstContactSleep();

    UsbHandle handle(record->device.get());
    BasicInfo info;
    if (!Twice([&](int& r) { return GetBasicInfo(handle.get(), access_password_, info, r); })) {
        wxLogMessage(prefix + L"IDを読み出せませんでした");
        Hold(std::move(record), handle, ST_ID_UNREADABLE, false);
        return;
    }
    const std::string camera_id = info.CameraId();
    const std::string user_id = info.UserId();
    record->camera_id = camera_id;
    record->user_id = user_id;

    if (record->bcd < 0x0101) {
        wxLogMessage(prefix + L"FWの更新が必要です");
        Hold(std::move(record), handle, ST_FW_OLD, true);
        return;
    }
    if (info.CameraIdUnset()) {
        wxLogMessage(prefix + L"カメラIDの設定が必要です");
        Hold(std::move(record), handle, ST_ID_UNSET, true);
        return;
    }
    // The IDs name the camera's folder below the save folder: anything but a
    // plain folder name must be set anew from the camera dialog first.
    if (!IsPlainFolderName(camera_id) || !IsPlainFolderName(user_id)) {
        wxLogMessage(prefix + L"IDをフォルダ名に使用できないため、IDの設定が必要です (%s / %s)",
                     DisplayId(camera_id), DisplayId(user_id));
        Hold(std::move(record), handle, ST_ID_UNSET, true);
        return;
    }
    {
        wxMutexLocker lock(PortTableLock);
        if (PortTable.FindByIdentity(camera_id, user_id)) {
            wxLogMessage(prefix + L"IDが重複しています");
            Hold(std::move(record), handle, ST_ID_DUPLICATE, true);
            return;
        }
    }

    PostPortState(*events_, address, ST_CHECKING, IdentityText(*record));
    CreateSaveFolder(*record);

    if (Twice([&](int& r) { return SetClock(handle.get(), access_password_, r); }))
        wxLogMessage(prefix + L"時刻を同期しました");
    else
        wxLogMessage(prefix + L"時刻の同期ができませんでした");

    SettingsUpdateLines lines;
    lines.before_write = prefix + L"一括設定を行います";
    lines.after_write = L"一括設定を行いました";
    switch (UpdateSettings(handle.get(), access_password_, bulk_values_, 2, lines)) {
    case SettingsOutcome::NotRead:
        wxLogMessage(prefix + L"設定を読み出せませんでした");
        break;
    case SettingsOutcome::OutOfRange:
        wxLogMessage(prefix + L"設定値が範囲外です");
        break;
    case SettingsOutcome::NotWritten:
        wxLogMessage("SetMenuConfig failed");
        break;
    case SettingsOutcome::Unchanged:
    case SettingsOutcome::Written:
        break;
    }

    int state = ST_WAIT_DRIVE;
    if (FreeDriveLetter(ST_DETECTED)) {
        if (SwitchToMsc(*record, handle))
            state = ST_TO_MSC;
    } else {
        wxLogMessage(prefix + L"ドライブレターに空がありません");
    }

    handle.Close();
    wxMutexLocker lock(PortTableLock);
    record->state = state;
    PortTable.Append(std::move(record));
    PostPortState(*events_, address, state);
}

void MyUsbThread::Hold(std::unique_ptr<PortRecord> record, UsbHandle& handle, int state, bool with_text)
{
    const PortAddress address = record->Address();
    const std::optional<wxString> text = with_text ? std::optional<wxString>(IdentityText(*record)) : std::nullopt;
    {
        wxMutexLocker lock(PortTableLock);
        record->state = state;
        PortTable.Append(std::move(record));
    }
    PostPortState(*events_, address, state, text);
    if (!Twice([&](int& r) { return Set_Led_Simple(handle.get(), access_password_, kLedCameraHeld, r); }))
        wxLogMessage(address.LogPrefix() + "Set_Led_Simple failed");
}

void MyUsbThread::CreateSaveFolder(const PortRecord& record)
{
    const wxString prefix = record.Address().LogPrefix();
    wxFileName folder = wxFileName::DirName(SaveFolder);
    folder.AppendDir(wxString(record.camera_id->c_str(), wxConvLibc));
    folder.AppendDir(wxString(record.user_id->c_str(), wxConvLibc));
    const wxString path = folder.GetPath();
    if (folder.DirExists())
        return;
    wxLogMessage(prefix + L"%sが存在しません", path);
    bool created;
    {
        wxLogNull quiet;  // the outcome has its own line
        created = folder.Mkdir(0777, wxPATH_MKDIR_FULL);
    }
    if (created)
        wxLogMessage(prefix + L"%sを作成しました", path);
    else
        wxLogMessage(prefix + L"%sの作成に失敗しました", path);
}

void MyUsbThread::MscModeStep(const UsbDeviceInfo& camera)
{
    wxMutexLocker lock(PortTableLock);
    PortRecord* record = PortTable.FindByLocation(camera.location.bus, camera.location.path,
                                                  camera.location.path_len);
    if (!record) {
        const auto station = StationOf(docks_, camera.location);
        if (!station)
            return;
        auto fresh = std::make_unique<PortRecord>();
        fresh->dock = station->dock;
        FillLocation(*fresh, camera);
        fresh->dock_no = station->dock->dock_no;
        fresh->port_no = station->port_no;
        fresh->camera_id = std::string();
        fresh->user_id = std::string();
        fresh->state = ST_MSC_AT_START;
        const PortAddress address = fresh->Address();
        wxLogMessage(address.LogPrefix() + L"カメラ(MSCモード)を検出しました(起動時)");
        PostPortState(*events_, address, ST_MSC_AT_START);
        PortTable.Append(std::move(fresh));
        return;
    }

    const PortAddress address = record->Address();
    if (record->vid == kSimpleVid && record->pid == kSimplePid) {
        const int state = record->state;
        if (state == ST_TO_MSC || state == ST_TO_MSC_GONE) {
            wxLogMessage(address.LogPrefix() + L"カメラ(MSCモード)を検出しました(シンプルモードからの遷移)");
            record->vid = camera.vid;
            record->pid = camera.pid;
            record->bcd = camera.bcd;
            record->device = UsbDeviceRef(camera.device);
            record->state = ST_MSC;
        } else if (state != ST_MSC_UNEXPECTED) {
            wxLogMessage(address.LogPrefix() +
                             L"カメラ(MSCモード)を検出しました(シンプルモードからの想定外の遷移: %d)",
                         state);
            record->state = ST_MSC_UNEXPECTED;
        }
    } else if (!(record->vid == kMscVid && record->pid == kMscPid)) {
        wxLogMessage(L"カメラ(MSCモード)を検出しました(不明)");
    }
}

bool MyUsbThread::FreeDriveLetter(int state)
{
    const std::uint32_t in_use = platform::Devices().LogicalDrives() & ~std::uint32_t{0x7};  // not A, B, C
    const int used = std::popcount(in_use);
    wxMutexLocker lock(PortTableLock);
    const int waiting = state == ST_WAIT_DRIVE ? 0 : PortTable.CountInStates({ST_WAIT_DRIVE});
    const int on_the_way = PortTable.CountInStates({ST_TO_MSC, ST_TO_MSC_GONE, ST_MSC});
    return 23 - used - on_the_way - waiting >= 1;
}

void MyUsbThread::RequestStep()
{
    MyMessage message;
    if (requests_->ReceiveTimeout(static_cast<long>(Timing.request_wait.count()), message) != wxMSGQUEUE_NO_ERROR)
        return;
    {
        wxMutexLocker lock(PortTableLock);
        PortRecord* record = PortTable.FindByAddress(message.dock_no, message.port_no);
        if (!record)
            message.result = MyMessage::NoRecord;
        else if (message.request == MyMessage::SetIds)
            WriteIds(*record, message);
        else if (message.request == MyMessage::ChangePassword)
            ChangeCameraPassword(*record, message);
        else
            message.result = MyMessage::UnknownRequest;
    }
    PostRequestResult(*events_, message);
}

void MyUsbThread::WriteIds(PortRecord& record, MyMessage& message)
{
    const PortAddress address{message.dock_no, message.port_no};
    UsbHandle handle(record.device.get());
    BasicInfo info;
    if (!Twice([&](int& r) { return GetBasicInfo(handle.get(), access_password_, info, r); })) {
        wxLogMessage(address.LogPrefix() + L"IDを読み出せませんでした");
        message.result = MyMessage::Failed;
        return;
    }
    info.SetIds(Narrow(message.text[0]), Narrow(message.text[1]));
    int result = 0;
    if (SetBasicInfo(handle.get(), access_password_, info, result) == 1) {
        wxLogMessage(address.LogPrefix() + L"IDを設定しました");
        message.result = MyMessage::Done;
    } else {
        wxLogMessage(address.LogPrefix() + L"IDを設定できませんでした");
        message.result = MyMessage::Failed;
    }
}

void MyUsbThread::ChangeCameraPassword(PortRecord& record, MyMessage& message)
{
    const PortAddress address{message.dock_no, message.port_no};
    const std::string current = Narrow(message.text[0]);
    const std::string wanted = Narrow(message.text[1]);
    UsbHandle handle(record.device.get());
    int result = 0;
    if (ChangePassword(handle.get(), wanted, current, result) == 1) {
        wxLogMessage(address.LogPrefix() + L"パスワードを変更しました");
        message.result = MyMessage::Done;
    } else {
        wxLogMessage(address.LogPrefix() + L"パスワードを変更できませんでした");
        message.result = MyMessage::Failed;
    }
}
