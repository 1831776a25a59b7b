/*
 * Answers the device interface by sending requests over one Connection and translating the replies
 * into the platform's types. Questions about a single letter share the DriveInfo lookup, and the
 * drive strings are derived from the drive mask. An opened volume holds the same Connection, so
 * its calls are serialised with those of the services object and it can outlive that object. No
 * reply and a reply other than "ok" lead to the same failure value.
 */
#include "platform/sim/SimDeviceServices.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/DaemonPath.h"
#include "platform/sim/SimConnection.h"

namespace platform {

namespace {

using simwire::Connection;
using simwire::Message;

// The match is exact and case-sensitive; a word not listed here, or an empty one from a missing
// field, becomes Unknown.
DriveType DriveTypeFromName(const std::string& name)
{
    if (name == "removable")
        return DriveType::Removable;
    if (name == "fixed")
        return DriveType::Fixed;
    if (name == "remote")
        return DriveType::Remote;
    if (name == "cdrom")
        return DriveType::CdRom;
    if (name == "ramdisk")
        return DriveType::RamDisk;
    if (name == "none")
        return DriveType::NoRootDir;
    return DriveType::Unknown;
}

// "bus:port.port..." as the daemon writes it.
std::optional<UsbPortPath> UsbPortFromText(const std::string& text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    UsbPortPath place;
    // std::stoi throws when a piece is empty or does not start with a number, and the whole place
    // is then dropped rather than returned in part.
    try {
        place.bus = static_cast<std::uint8_t>(std::stoi(text.substr(0, colon)));
        std::size_t pos = colon + 1;
        while (pos < text.size()) {
            // The last port has no dot after it, so npos is cut down to the text's end and the
            // next position ends the loop. "1:2.4" gives bus 1 and ports 2 and 4; "1:" gives bus 1
            // without ports.
            const std::size_t dot = std::min(text.find('.', pos), text.size());
            place.ports.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(pos, dot - pos))));
            pos = dot + 1;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return place;
}

class SimVolume final : public VolumeHandle {
public:
    SimVolume(std::shared_ptr<Connection> connection, char letter, std::string volume)
        : connection_(std::move(connection)), letter_(letter), volume_(std::move(volume)) {}

    bool ScsiPassThrough(ScsiRequest& request) override
    {
        // The length is checked before Hex reads that many bytes from the fixed cdb array.
        if (request.cdb_length == 0 || request.cdb_length > sizeof(request.cdb))
            return false;
        if (request.data_length && !request.data)
            return false;
        Message call("scsi");
        call.Add("letter", std::string(1, letter_));
        call.Add("volume", volume_);
        call.Add("cdb", simwire::Hex(request.cdb, request.cdb_length));
        call.Add("dir", request.data_in ? "in" : "out");
        call.Add("len", static_cast<long long>(request.data_length));
        // Only an outgoing transfer carries its bytes in the request; for an incoming one "len"
        // alone tells how much is wanted.
        if (!request.data_in && request.data_length)
            call.Add("data", simwire::Hex(request.data, request.data_length));
        auto reply = connection_->Call(call);
        if (!reply || !reply->Ok())
            return false;
        if (request.data_in && request.data_length) {
            auto data = simwire::Unhex(reply->Get("data"));
            if (!data)
                return false;
            // The reply may hold fewer bytes than asked for, so the rest of the caller's buffer
            // reads as zeros. With a length of 512 and 36 bytes received, bytes 36 to 511 are
            // zero; bytes beyond the requested length are dropped. A missing "data" field decodes
            // to no bytes and leaves the buffer all zero.
            std::memset(request.data, 0, request.data_length);
            std::memcpy(request.data, data->data(),
                        std::min<std::size_t>(data->size(), request.data_length));
        }
        return true;
    }

private:
    std::shared_ptr<Connection> connection_;
    char letter_;
    std::string volume_;  // the medium that was behind the letter at open time
};

// Every answer comes from the simulator's daemon; an unreachable daemon looks
// like a machine whose device lists cannot be read.
class SimDeviceServices final : public DeviceServices {
public:
    explicit SimDeviceServices(simwire::Endpoint daemon)
        : connection_(std::make_shared<Connection>(std::move(daemon))) {}

    std::optional<std::vector<DiskInfo>> ListDisks() override
    {
        auto reply = connection_->Call(Message("disk_list"));
        if (!reply || !reply->Ok())
            return std::nullopt;
        std::vector<DiskInfo> disks;
        // The reply is a flat list in which "iface" starts a new disk and the fields after it
        // describe that disk, so their order matters. Fields ahead of the first "iface" have no
        // disk to belong to and are skipped, as are unknown keys.
        for (const auto& [key, value] : reply->fields) {
            if (key == "iface")
                disks.push_back(DiskInfo{value, {}, {}, {}});
            else if (key == "instance" && !disks.empty())
                disks.back().instance_id = value;
            else if (key == "pdo" && !disks.empty())
                disks.back().device_object_name = value;
            else if (key == "usb" && !disks.empty())
                disks.back().usb_port = UsbPortFromText(value);
        }
        return disks;
    }

    std::uint32_t LogicalDrives() override
    {
        auto reply = connection_->Call(Message("drive_mask"));
        // A failed call gives the same 0 as a machine without drives, and LogicalDriveStrings then
        // returns an empty list.
        if (!reply || !reply->Ok())
            return 0;
        return static_cast<std::uint32_t>(reply->GetInt("mask"));
    }

    std::vector<std::string> LogicalDriveStrings() override
    {
        std::vector<std::string> roots;
        const std::uint32_t mask = LogicalDrives();
        // Bit 0 stands for A and bit 25 for Z: a mask of 0x14 has bits 2 and 4 set and gives "C:\"
        // and "E:\".
        for (int i = 0; i < 26; ++i)
            if (mask & (1u << i))
                roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
        return roots;
    }

    DriveType GetDriveType(char letter) override
    {
        auto info = DriveInfo(letter);
        if (!info)
            return DriveType::NoRootDir;
        return DriveTypeFromName(info->Get("type"));
    }

    std::optional<std::string> DeviceBehindDrive(char letter) override
    {
        auto info = DriveInfo(letter);
        // Has tells a missing field from an empty one, which Get alone would not.
        if (!info || !info->Has("device"))
            return std::nullopt;
        return info->Get("device");
    }

    std::optional<std::filesystem::path> DriveRoot(char letter) override
    {
        auto info = DriveInfo(letter);
        if (!info || !info->Has("root"))
            return std::nullopt;
        return simwire::PathFromDaemon(info->Get("root"));
    }

    std::unique_ptr<VolumeHandle> OpenVolume(char letter) override
    {
        auto info = DriveInfo(letter);
        if (!info)
            return nullptr;
        // The volume name is taken now and sent with each SCSI request, so a request names the
        // medium seen at opening even if the letter has since received another.
        return std::make_unique<SimVolume>(connection_, letter, info->Get("volume"));
    }

private:
    // The drive's description; empty optional when the letter is not in use.
    std::optional<Message> DriveInfo(char letter)
    {
        // Letters must be upper case; anything else counts as not in use without asking the
        // daemon.
        if (letter < 'A' || letter > 'Z')
            return std::nullopt;
        auto reply = connection_->Call(Message("drive_info").Add("letter", std::string(1, letter)));
        if (!reply || !reply->Ok())
            return std::nullopt;
        return reply;
    }

    std::shared_ptr<Connection> connection_;
};

}  // namespace

std::unique_ptr<DeviceServices> MakeSimDeviceServices(simwire::Endpoint daemon)
{
    // Nothing is sent yet: the connection is opened by the first call that needs it.
    return std::make_unique<SimDeviceServices>(std::move(daemon));
}

}  // namespace platform
