#include "collection/MyVolumeThread.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <string_view>

#include <wx/log.h>

#include "camera/SimpleCommands.h"
#include "collection/DeviceNames.h"
#include "collection/PathText.h"
#include "platform/Devices.h"
#include "logging/Logging.h"
#include "supervision/CollectionRun.h"
#include "supervision/PortLifecycle.h"
#include "supervision/EngineInbox.h"
#include "supervision/PortState.h"
#include "supervision/SaveLayout.h"
#include "supervision/WorkerPorts.h"

namespace fs = std::filesystem;

namespace {

// The interface path of a camera's disk contains this, in any case.
constexpr std::string_view kCameraDiskMarker = "USBSTOR#DISK&VEN_AMBARELL&PROD_A9_DSC_EVK_PLATF&REV_1000";

char Upper(char c)
{
    // A plain char may be negative, and toupper is only defined for unsigned char values and EOF,
    // hence the inner cast.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
    // A failed status query counts as Missing too, not as NotOpenable.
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
    // With a limit of 256 this is 2 * (256 + 2) = 516 bytes.
    std::string data(most, '\0');
    in.read(data.data(), static_cast<std::streamsize>(most));
    // A file shorter than the buffer sets the end and fail bits but not the bad bit, so it passes
    // here.
    if (in.bad())
        return file;
    data.resize(static_cast<std::size_t>(in.gcount()));
    // A file of exactly 516 bytes does not count as whole, since the read cannot tell whether more
    // follows.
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
        // A line without a break is accepted only at the true end of the file; otherwise it may
        // have been cut off by the buffer. A file with a single line therefore gives an empty
        // second line and still succeeds.
        return line.size() <= kIdentityLineLimit && (!last || whole_file);
    };
    file.status = CameraIdentityFile::Status::Unusable;
    if (!take_line(file.camera_id))
        return file;
    // With an unset camera ID the second line is not looked at: the user ID stays empty and the
    // status becomes Read, however long that line is.
    if (!IsUnsetCameraId(file.camera_id) && !take_line(file.user_id))
        return file;
    file.status = CameraIdentityFile::Status::Read;
    return file;
}

MyVolumeThread::MyVolumeThread(ScannerPorts& ports, SaveMethod method, SameNamePolicy same_name)
    : wxThread(wxTHREAD_JOINABLE),
      ports_(ports),
      method_(method),
      same_name_(same_name),
      devices_(ports.Provided().devices)
{
}

MyVolumeThread::~MyVolumeThread() = default;

wxThread::ExitCode MyVolumeThread::Entry()
{
    ThreadLogging logging;
    while (!ports_.Ending()) {
        ScanVolume();
        ports_.WaitOrEnd(ports_.Provided().timing.volume_scan_period);
    }
    return nullptr;
}

bool MyVolumeThread::IsKnown(const CameraDisk& disk) const
{
    return std::any_of(known_.begin(), known_.end(), [&](const CameraDisk& k) { return k.SameArrival(disk); });
}

MyVolumeThread::Waiting& MyVolumeThread::WaitingEntry(const CameraDisk& disk)
{
    for (Waiting& w : waiting_)
        if (w.disk.SameArrival(disk))
            return w;
    waiting_.push_back({disk, {}});
    return waiting_.back();
}

void MyVolumeThread::LogOnce(Waiting& waiting, const wxString& prefix, const wxString& line)
{
    // Only the last line is remembered: problems A, B, A give three log lines, while A, A gives
    // one. The prefix is part of the key, so the same problem is logged again once its port is
    // known.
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
        CameraDisk camera;
        camera.instance_id = disk.instance_id;
        camera.device_object_name = disk.device_object_name;
        camera.usb_port = disk.usb_port;
        present.push_back(std::move(camera));
    }

    // A disk that left and came back between two scans is another arrival:
    // the same instance, under a new device object.
    const auto departed = [&](const CameraDisk& disk) {
        return std::none_of(present.begin(), present.end(), [&](const CameraDisk& p) { return p.SameArrival(disk); });
    };
    std::erase_if(known_, [&](const CameraDisk& k) { return departed(k); });
    std::erase_if(waiting_, [&](const Waiting& w) { return departed(w.disk); });
    std::erase_if(offered_, [&](const CameraDisk& o) { return departed(o); });
    // A disk offered at the last scan is done with once the USB thread took
    // what the scanner said of it; otherwise it is looked at again.
    for (const CameraDisk& offered : offered_) {
        if (offered.taken && *offered.taken) {
            known_.push_back(offered);
            std::erase_if(waiting_, [&](const Waiting& w) { return w.disk.SameArrival(offered); });
        }
    }
    offered_.clear();
    // A disk handed on to a record that has gone since (its port's camera
    // taken for another that left) is handed on anew, to whatever record
    // its place or its identity file leads to now.
    {
        const std::vector<PortView> ports = ports_.Ports();
        std::erase_if(known_, [&](const CameraDisk& k) {
            return std::none_of(ports.begin(), ports.end(), [&](const PortView& p) { return p.serial == k.handed_to; });
        });
    }

    for (CameraDisk& disk : present) {
        if (IsKnown(disk))
            continue;
        const std::uint32_t mask = devices_.LogicalDrives();
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if (!(mask & (1u << (letter - 'A'))))
                continue;
            if (devices_.GetDriveType(letter) != platform::DriveType::Removable)
                continue;
            const std::optional<std::string> device = devices_.DeviceBehindDrive(letter);
            if (!device || !SameDeviceName(*device, disk.device_object_name))
                continue;
            disk.drive = letter;
            if (HandOn(disk)) {
                offered_.push_back(disk);
                break;
            }
        }
    }
}

namespace {

// What a volume found at a port (or, without a place, by its identity file)
// means: the happenings for its record, in order, or nothing yet.
struct HandOnChoice {
    const PortView* record = nullptr;
    std::vector<PortHappening> happenings;
};

const PortView* FindAt(const std::vector<PortView>& ports, const UsbLocation& place)
{
    for (const PortView& port : ports)
        if (port.place == place)
            return &port;
    return nullptr;
}

const PortView* FindWithIds(const std::vector<PortView>& ports, const CameraIds& ids)
{
    for (const PortView& port : ports)
        if (port.identity && *port.identity == ids)
            return &port;
    return nullptr;
}

// The first record that waits for the volume of a camera docked in
// mass-storage mode.
const PortView* FirstArrival(const std::vector<PortView>& ports)
{
    for (const PortView& port : ports)
        if (port.state == PortState::MscArrived)
            return &port;
    return nullptr;
}

// `readable` when the identity file was read; `ids` what it names.
HandOnChoice ChooseRecord(const std::vector<PortView>& table, const std::optional<UsbLocation>& place, bool readable,
                          const CameraIds& ids)
{
    using H = PortHappening;
    if (place) {
        // The disk's place names its port.
        const PortView* record = FindAt(table, *place);
        if (!record)
            return {};
        const PortState state = record->state;
        if (state == PortState::MscArrived)
            return {record, {H::VolumeFound}};  // sent back whatever its file says
        const bool proven = readable && record->identity == ids;
        if (VolumeMustProveIdentity(state) && readable && !proven)
            return {record, {H::VolumeOfAnother, H::VolumeFound}};
        return {record, {proven ? H::VolumeFound : H::VolumeRefused}};
    }
    // Only the identity file ties the disk to a port.
    if (readable && !IsUnsetCameraId(ids.camera_id)) {
        if (const PortView* record = FindWithIds(table, ids)) {
            const PortState state = record->state;
            if (state == PortState::Msc || state == PortState::MscAtStart)
                return {record, {H::VolumeFound}};
            // Most likely that camera, about to be seen back in
            // mass-storage mode at its port: looked at again.
            if (state == PortState::ToMsc || state == PortState::ToMscGone)
                return {};
        }
    }
    // A camera docked in mass-storage mode: which of them cannot be told,
    // and does not matter much (each is sent back and checked at its own
    // port); the first one waiting takes it.
    if (const PortView* arrival = FirstArrival(table))
        return {arrival, {H::VolumeFound}};
    return {};
}

}  // namespace

bool MyVolumeThread::HandOn(CameraDisk& disk)
{
    Waiting& waiting = WaitingEntry(disk);

    // The identity file is read before the table is looked at: no file is
    // touched with the lock held.
    const std::optional<fs::path> root = devices_.DriveRoot(disk.drive);
    const fs::path id_path = root ? *root / "ID.txt" : fs::path();
    const wxString id_text = root ? PathText(id_path) : wxString::Format("%c:\\ID.txt", disk.drive);
    CameraIdentityFile identity;
    if (root)
        identity = ReadCameraIdentityFile(id_path);
    const CameraIds ids{identity.camera_id, identity.user_id};
    // The file read is the disk's only if the disk is still behind the
    // letter: otherwise it is looked at again at the next scan.
    const std::optional<std::string> device = devices_.DeviceBehindDrive(disk.drive);
    if (!device || !SameDeviceName(*device, disk.device_object_name))
        return false;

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
    const bool readable = problem.empty();
    std::optional<UsbLocation> place;
    if (disk.usb_port) {
        UsbLocation location;
        location.bus = disk.usb_port->bus;
        location.path_len = static_cast<int>(std::min(disk.usb_port->ports.size(), std::size(location.path)));
        std::copy_n(disk.usb_port->ports.begin(), location.path_len, location.path);
        place = location;
    }

    // The USB thread commits what the scanner tells it, and the scanner sees
    // the outcome at its next scan.
    PortAddress address;
    bool found = false;
    std::vector<PortNews> news;
    {
        const std::vector<PortView> table = ports_.Ports();
        const HandOnChoice choice = ChooseRecord(table, place, readable, ids);
        if (const PortView* record = choice.record) {
            found = true;
            address = record->address;
            const PortState first = record->state;
            if (first == PortState::MscArrived || first == PortState::ArrivedToSimple)
                problem.clear();  // only sent back: its file says nothing
            else if (readable && VolumeMustProveIdentity(first) && record->identity != ids)
                problem = wxString::Format(L"%sのIDがカメラのIDと一致しません (%s / %s)", id_text,
                                           DisplayId(ids.camera_id), DisplayId(ids.user_id));
            // A camera docked in mass-storage mode (also one that proves to
            // be another than the one awaited) is only sent back.
            const bool send_back =
                first == PortState::MscArrived || choice.happenings.front() == PortHappening::VolumeOfAnother;
            const CollectionOrder order{address,
                                        disk.drive,
                                        ids,
                                        method_,
                                        same_name_,
                                        send_back ? RunPurpose::SendBack : RunPurpose::Collect,
                                        record->firmware,
                                        disk.device_object_name};
            PortNews told;
            told.serial = record->serial;
            told.what = choice.happenings.front();
            told.seen = first;
            told.order = order;
            if (choice.happenings.size() > 1)
                told.then = choice.happenings[1];
            told.taken = std::make_shared<std::atomic<bool>>(false);
            disk.handed_to = record->serial;
            disk.taken = told.taken;
            news.push_back(std::move(told));
        }
    }
    if (!problem.empty())
        LogOnce(waiting, found ? address.LogPrefix() : wxString(), problem);
    for (PortNews& told : news)
        ports_.Tell(std::move(told));
    return found;
}
