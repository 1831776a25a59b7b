#include "collection/MyVolumeThread.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>

#include <wx/log.h>

#include "camera/Timing.h"
#include "collection/PathText.h"
#include "platform/Devices.h"
#include "settings/Logging.h"
#include "supervision/CameraIds.h"
#include "supervision/PortLifecycle.h"
#include "supervision/PortReport.h"
#include "supervision/PortState.h"
#include "supervision/SharedPorts.h"

namespace fs = std::filesystem;

namespace {

// The interface path of a camera's disk contains this, in any case.
constexpr std::string_view kCameraDiskMarker = "USBSTOR#DISK&VEN_AMBARELL&PROD_A9_DSC_EVK_PLATF&REV_1000";

// The camera ID of a camera whose ID was never set.
constexpr std::string_view kUnsetCameraId = "00000";

char Upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Upper(x) == Upper(y);
           });
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char x, char y) {
               return Upper(x) == Upper(y);
           }) != text.end();
}

}  // namespace

CameraIdentityFile ReadCameraIdentityFile(const fs::path& path)
{
    CameraIdentityFile file;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        file.status = CameraIdentityFile::Status::Missing;
        return file;
    }
    file.status = CameraIdentityFile::Status::NotOpenable;
    if (!fs::is_regular_file(status))
        return file;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return file;
    // Two lines of at most the limit, each with CR and LF: nothing beyond
    // that is read, whatever the file holds.
    const std::size_t most = 2 * (kIdentityLineLimit + 2);
    std::string data(most, '\0');
    in.read(data.data(), static_cast<std::streamsize>(most));
    if (in.bad())
        return file;
    data.resize(static_cast<std::size_t>(in.gcount()));
    const bool whole_file = data.size() < most;

    std::size_t pos = 0;
    auto take_line = [&](std::string& line) {
        std::size_t end = data.find('\n', pos);
        const bool last = end == std::string::npos;
        if (last)
            end = data.size();
        line.assign(data, pos, end - pos);
        pos = last ? end : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line.size() <= kIdentityLineLimit && (!last || whole_file);
    };
    file.status = CameraIdentityFile::Status::Unusable;
    if (!take_line(file.camera_id))
        return file;
    if (file.camera_id != kUnsetCameraId && !take_line(file.user_id))
        return file;
    file.status = CameraIdentityFile::Status::Read;
    return file;
}

MyVolumeThread::MyVolumeThread(SharedPorts& ports, bool move_files, bool skip_existing,
                               platform::DeviceServices* devices)
    : wxThread(wxTHREAD_JOINABLE),
      ports_(ports),
      move_files_(move_files),
      skip_existing_(skip_existing),
      devices_(devices ? *devices : platform::Devices())
{
}

MyVolumeThread::~MyVolumeThread() = default;

wxThread::ExitCode MyVolumeThread::Entry()
{
    ThreadLogging logging;
    while (!ports_.stop.Raised()) {
        ScanVolume();
        ports_.stop.WaitFor(Timing.volume_scan_period);
    }
    return nullptr;
}

bool MyVolumeThread::IsKnown(const std::string& instance_id) const
{
    return std::any_of(known_.begin(), known_.end(),
                       [&](const CameraDisk& k) { return k.instance_id == instance_id; });
}

MyVolumeThread::Waiting& MyVolumeThread::WaitingEntry(const std::string& instance_id)
{
    for (Waiting& w : waiting_)
        if (w.instance_id == instance_id)
            return w;
    waiting_.push_back({instance_id, std::chrono::steady_clock::now(), {}});
    return waiting_.back();
}

void MyVolumeThread::LogOnce(Waiting& waiting, const wxString& prefix, const wxString& line)
{
    const std::string key = (prefix + line).utf8_string();
    if (waiting.logged == key)
        return;
    waiting.logged = key;
    wxLogMessage("%s", prefix + line);
}

void MyVolumeThread::ScanVolume()
{
    const std::optional<std::vector<platform::DiskInfo>> disks = devices_.ListDisks();
    if (!disks)
        return;

    std::vector<CameraDisk> present;
    for (const platform::DiskInfo& disk : *disks) {
        if (!ContainsIgnoringCase(disk.interface_path, kCameraDiskMarker))
            continue;
        if (disk.device_object_name.empty())
            continue;
        present.push_back({disk.instance_id, disk.device_object_name, disk.usb_port, 0});
    }

    const auto departed = [&](const std::string& instance_id) {
        return std::none_of(present.begin(), present.end(),
                            [&](const CameraDisk& p) { return p.instance_id == instance_id; });
    };
    std::erase_if(known_, [&](const CameraDisk& k) { return departed(k.instance_id); });
    std::erase_if(waiting_, [&](const Waiting& w) { return departed(w.instance_id); });

    for (CameraDisk& disk : present) {
        if (IsKnown(disk.instance_id))
            continue;
        const std::uint32_t mask = devices_.LogicalDrives();
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if (!(mask & (1u << (letter - 'A'))))
                continue;
            if (devices_.GetDriveType(letter) != platform::DriveType::Removable)
                continue;
            const std::optional<std::string> device = devices_.DeviceBehindDrive(letter);
            if (!device || !EqualIgnoringCase(*device, disk.device_object_name))
                continue;
            disk.drive = letter;
            if (HandOn(disk)) {
                known_.push_back(disk);
                std::erase_if(waiting_, [&](const Waiting& w) { return w.instance_id == disk.instance_id; });
                break;
            }
        }
    }
    HoldOverdueCameras();
}

bool MyVolumeThread::HandOn(CameraDisk& disk)
{
    Waiting& waiting = WaitingEntry(disk.instance_id);

    // The identity file is read before the table is looked at: no file is
    // touched with the lock held.
    const std::optional<fs::path> root = devices_.DriveRoot(disk.drive);
    const fs::path id_path = root ? *root / "ID.txt" : fs::path();
    const wxString id_text = root ? PathText(id_path) : wxString::Format("%c:\\ID.txt", disk.drive);
    CameraIdentityFile identity;
    if (root)
        identity = ReadCameraIdentityFile(id_path);

    std::lock_guard lock(ports_.PortTableLock);
    PortRecord* record = nullptr;
    if (disk.usb_port)
        record = ports_.table.FindByLocation(disk.usb_port->bus, disk.usb_port->ports.data(),
                                             static_cast<int>(disk.usb_port->ports.size()));
    const wxString prefix = record ? record->Address().LogPrefix() : wxString();

    wxString problem;
    switch (identity.status) {
    case CameraIdentityFile::Status::Missing:
        problem = wxString::Format(L"%sが存在しません", id_text);
        break;
    case CameraIdentityFile::Status::NotOpenable:
        problem = wxString::Format(L"%sを開けませんでした", id_text);
        break;
    case CameraIdentityFile::Status::Unusable:
        problem = wxString::Format(L"%sのIDが長すぎます", id_text);
        break;
    case CameraIdentityFile::Status::Read:
        break;
    }

    if (!disk.usb_port) {
        // Only the identity file ties the disk to a port.
        if (!problem.empty()) {
            LogOnce(waiting, wxString(), problem);
            return false;
        }
        if (identity.camera_id == kUnsetCameraId)
            return false;
        record = ports_.table.FindByIdentity(identity.camera_id, identity.user_id);
    } else if (record && record->state == ST_MSC) {
        // The disk's place names its port; the identity file must agree.
        if (problem.empty() && (!record->camera_id || !record->user_id || identity.camera_id != *record->camera_id ||
                                identity.user_id != *record->user_id))
            problem = wxString::Format(L"%sのIDがカメラのIDと一致しません (%s / %s)", id_text,
                                       DisplayId(identity.camera_id), DisplayId(identity.user_id));
        if (!problem.empty()) {
            LogOnce(waiting, prefix, problem);
            if (std::chrono::steady_clock::now() - waiting.since < Timing.volume_check_limit)
                return false;
            const PortStep held = NextPortStep(record->state, PortHappening::VolumeRefused);
            record->Enter(held.state);
            ReportPortStep(*ports_.events, record->Address(), held);
            return true;
        }
    } else if (!problem.empty()) {
        LogOnce(waiting, prefix, problem);
    }
    if (!record)
        return false;
    // Once the application ends no collection starts; the disk stays
    // unknown.
    if (ports_.intake_closed)
        return false;

    const PortAddress address = record->Address();
    const PortStep step = NextPortStep(record->state, PortHappening::VolumeFound);
    if (!step.Changes(record->state))
        return false;  // not this record's turn yet (or any more): tried again
    record->Enter(step.state);
    ReportPortStep(*ports_.events, address, step);
    if (!step.start_collection)
        return true;

    record->drive = disk.drive;
    record->move_files = move_files_;
    record->skip_existing = skip_existing_;
    // Starting is quick; the run itself takes the lock only to commit.
    const bool started = record->save_thread && record->save_thread->Start();
    record->save_started = true;
    if (!started) {
        record->save_thread.reset();
        const PortStep failed = NextPortStep(record->state, PortHappening::CollectionNotStarted);
        record->Enter(failed.state);
        ReportPortStep(*ports_.events, address, failed);
    }
    return true;
}

void MyVolumeThread::HoldOverdueCameras()
{
    std::lock_guard lock(ports_.PortTableLock);
    for (const auto& record : ports_.table.Records()) {
        if (record->state != ST_MSC || record->InStateFor() < Timing.volume_wait_limit)
            continue;
        const PortStep held = NextPortStep(record->state, PortHappening::VolumeNotFound);
        record->Enter(held.state);
        ReportPortStep(*ports_.events, record->Address(), held);
    }
}
