/*
 * Presents the world's cameras as USB devices on usb-redir ports, each with its own socket. The
 * constructor derives the ports from the world's hubs and writes the topology file; Start then
 * launches a thread that polls the sockets and, under the shared lock, moves data and lets Sync
 * match every port to the world's device list. Mounted and Unmounting make and retire the disk
 * images, without which Sync does not plug a mass-storage camera. The list of ports is fixed after
 * construction, so the thread can walk it before taking the lock.
 */
#include "sim/RedirFrontEnd.h"

#include <fcntl.h>
#include <poll.h>

#include <fstream>
#include <iostream>
#include <set>

#include "sim/BulkOnlyTarget.h"
#include "sim/FatImage.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// Sync takes a device with this vendor id for a mass-storage camera, which needs a disk image
// before it can be plugged.
constexpr std::uint16_t kMscVid = 0x2588;
constexpr int kHubPorts = 4;  // each hub chip of a station has four ports
// Bit 7 of an endpoint address gives the direction: 0x81 is IN endpoint 1, 0x02 is OUT endpoint 2.
constexpr std::uint8_t kBulkIn = 0x81, kBulkOut = 0x02;

// The configuration descriptor: one interface, with its two bulk endpoints
// for a mass-storage device.
Bytes ConfigurationDescriptor(bool mass_storage)
{
    Bytes d = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    if (mass_storage) {
        const Bytes rest = {9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0,  // SCSI transparent, Bulk-Only
                            7, 5, kBulkIn, 2, 64, 0, 0, 7, 5, kBulkOut, 2, 64, 0, 0};
        d.insert(d.end(), rest.begin(), rest.end());
    } else {
        const Bytes rest = {9, 4, 0, 0, 0, 0xFF, 0, 0, 0};  // vendor-specific, endpoint 0 only
        d.insert(d.end(), rest.begin(), rest.end());
    }
    // Bytes 2 and 3 hold the total length, known only now: 9 + 23 = 32 with the bulk endpoints, 9
    // + 9 = 18 without. Both fit the low byte, so the high one stays 0.
    d[2] = static_cast<std::uint8_t>(d.size());
    return d;
}

}  // namespace

// One camera port: its place in the hub tree, its socket and what is plugged there. redir is
// handed a bare pointer to the device, so Unplug has to come before the device is destroyed.
struct RedirFrontEnd::Port {
    int bus = 1;
    std::vector<int> path;
    RedirPort redir;
    std::unique_ptr<CameraDevice> device;
    // 0 while nothing is plugged; Sync compares it with the world's uid to see whether the port is
    // up to date.
    std::uint64_t uid = 0;  // of the device plugged

    Port(std::vector<int> p, const fs::path& socket) : path(std::move(p)), redir(socket) {}
};

// A camera at one of its arrivals, as a USB device.
class RedirFrontEnd::CameraDevice final : public RedirDevice {
public:
    // The image is read only during construction, and a null one means no disk: control requests
    // and resets then go to the world.
    CameraDevice(World& world, const UsbEntry& entry, const Image* image) : world_(world), entry_(entry)
    {
        if (!image)
            return;
        const std::uint64_t uid = entry.uid;
        World* w = &world;
        // The image is opened for writing, so what the host changes lands in the file that
        // Unmounting later copies back. The callback carries vendor commands to the world under
        // this arrival's uid.
        disk_ = std::make_unique<BulkOnlyTarget>(
            UniqueFd(::open(image->file.c_str(), O_RDWR | O_CLOEXEC)),
            InquiryIdentity{"AMBARELL", "A9 DSC EVK PLATF", "1000", entry.serial},
            [w, uid](const Bytes& cdb, bool data_in, std::uint32_t length, const Bytes& out) {
                const ScsiResult r = w->ScsiForDevice(uid, cdb, data_in, length, out);
                return VendorAnswer{r.ok, r.data};
            },
            image->read_rate);
    }

    Identity Describe() const override
    {
        Identity id;
        id.vid = entry_.vid;
        id.pid = entry_.pid;
        id.bcd = entry_.bcd;
        // These values must agree with the interface and endpoints that ConfigurationDescriptor
        // lists for a mass-storage device.
        if (disk_) {
            id.interface_class = 0x08;
            id.interface_subclass = 0x06;
            id.interface_protocol = 0x50;
            id.bulk = {{kBulkIn, 64}, {kBulkOut, 64}};
        }
        return id;
    }

    std::optional<Reply> Control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                 std::uint16_t length, const Bytes& out) override
    {
        // Bits 5 and 6 of the request type tell its kind: 0 is standard, 0x20 class, 0x40 vendor.
        const bool standard = (type & 0x60) == 0;
        // The high byte of value is the descriptor type: 0x0200 gives 2. It is answered here
        // because the endpoints depend on whether there is a disk.
        if (standard && request == 6 && (value >> 8) == 2)  // GET_DESCRIPTOR, configuration
            return Reply{false, ConfigurationDescriptor(disk_ != nullptr)};
        if (standard && request == 0)  // GET_STATUS: self-powered none, no halt
            return Reply{false, {0, 0}};
        if (standard && (request == 1 || request == 3))  // CLEAR_FEATURE, SET_FEATURE
            return Reply{};
        if ((type & 0x60) == 0x20 && disk_) {  // class requests of the mass-storage interface
            // The answer is the highest unit number, not how many there are, so 0 means a single
            // unit.
            if (request == 0xFE)  // GET MAX LUN
                return Reply{false, {0}};
            if (request == 0xFF) {  // Bulk-Only Mass Storage Reset
                disk_->Reset();
                return Reply{};
            }
        }
        // Descriptors of the device and its strings, and the camera's own
        // protocol, as the world answers them.
        const ControlResult r = world_.Control(entry_.uid, type, request, value, index, length, out);
        // Silence and refusal are kept apart: no reply at all here, but a reply marked as failed
        // for a negative code.
        if (r.no_answer)
            return std::nullopt;
        if (r.code < 0)
            return Reply{true, {}};
        return Reply{false, r.data};
    }

    void BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t size) override
    {
        if (disk_ && endpoint == kBulkOut)
            disk_->Out(data, size);
    }

    std::optional<Bytes> BulkIn(std::uint8_t endpoint, std::size_t max) override
    {
        if (!disk_ || endpoint != kBulkIn)
            return Bytes{};
        return disk_->In(max);
    }

    void Reset() override
    {
        if (disk_)
            disk_->Reset();
        else
            world_.UsbReset(entry_.uid);
    }

private:
    World& world_;
    // A copy, because the list Sync takes the entry from lasts only for that call.
    UsbEntry entry_;
    std::unique_ptr<BulkOnlyTarget> disk_;
};

RedirFrontEnd::RedirFrontEnd(World& world, std::mutex& lock, fs::path dir)
    : world_(world), lock_(lock), dir_(std::move(dir))
{
    fs::create_directories(dir_ / "images");
    std::ofstream topology(dir_ / "topology.tmp", std::ios::trunc);
    // The set drops duplicates and sorts by path, so a hub is written before those below it: {1}
    // comes before {1, 3}.
    std::set<std::vector<int>> hubs;
    for (const UsbEntry& e : world_.UsbList())
        if (e.bus == 1 && e.device_class == 9 && !e.path.empty())
            hubs.insert(e.path);
    for (const auto& hub : hubs) {
        topology << "hub " << PathText(hub) << " " << kHubPorts << "\n";
        // A hub is a leaf when no other hub sits one level below it. With {1} and {1, 3}, only {1,
        // 3} is one, and it gets the camera ports {1, 3, 1} to {1, 3, 4}.
        const bool leaf = std::none_of(hubs.begin(), hubs.end(), [&](const std::vector<int>& other) {
            return other.size() == hub.size() + 1 && std::equal(hub.begin(), hub.end(), other.begin());
        });
        if (!leaf)
            continue;
        for (int p = 1; p <= kHubPorts; ++p) {
            std::vector<int> place = hub;
            place.push_back(p);
            const fs::path socket = dir_ / ("1-" + PathText(place) + ".sock");
            ports_.push_back(std::make_unique<Port>(place, socket));
            topology << "port " << PathText(place) << " " << socket.string() << "\n";
        }
    }
    // Closing writes out the buffered text before the rename, so a reader of "topology" finds the
    // whole file or none.
    topology.close();
    fs::rename(dir_ / "topology.tmp", dir_ / "topology");
}

RedirFrontEnd::~RedirFrontEnd()
{
    // Run looks at the flag once a round and polls for at most 20 ms, so the join is short. The
    // thread may need the lock to finish its round, so the caller must not hold it here.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void RedirFrontEnd::Start()
{
    thread_ = std::thread([this] { Run(); });
}

void RedirFrontEnd::Mounted(const Camera& camera, const fs::path& root)
{
    // A repeated call for the same arrival keeps the image, which may already hold the host's
    // changes.
    if (images_.count(camera.uid))
        return;
    const fs::path file = dir_ / "images" / (camera.name + ".img");
    const std::string error = MakeFatImage(root, file, "CAMERA");
    if (!error.empty()) {
        std::cerr << "tesrin-sim: " << camera.name << ": " << error << "\n";
        return;
    }
    // The read rate is copied at this moment; changing the fault later does not touch a disk that
    // is already made.
    images_[camera.uid] = Image{file, camera.name, camera.faults.read_rate};
}

void RedirFrontEnd::Unmounting(const Camera& camera, const fs::path& root)
{
    const auto it = images_.find(camera.uid);
    if (it == images_.end())
        return;
    // The cable goes first: nothing more reaches the disk.
    for (auto& port : ports_) {
        if (port->uid != camera.uid)
            continue;
        port->redir.Unplug();
        port->device.reset();
        port->uid = 0;
    }
    const std::string error = WriteBackFatImage(it->second.file, root);
    if (!error.empty())
        std::cerr << "tesrin-sim: " << camera.name << ": " << error << "; its volume stays as it was\n";
    std::error_code ec;
    // The image is dropped even when writing back failed, so a later arrival starts from the
    // folder again.
    fs::remove(it->second.file, ec);
    // With the entry gone, Sync cannot plug this arrival again, even if the world still lists it.
    images_.erase(it);
}

void RedirFrontEnd::Sync()
{
    const std::vector<UsbEntry> bus = world_.UsbList();
    for (auto& port : ports_) {
        const UsbEntry* there = nullptr;
        for (const UsbEntry& e : bus)
            if (e.bus == port->bus && e.path == port->path)
                there = &e;
        // An empty place and a connection that is not ready both give 0, so the port is emptied
        // and a device is plugged anew once the connection is ready.
        const std::uint64_t wanted = there && port->redir.Ready() ? there->uid : 0;
        if (port->uid == wanted)
            continue;
        port->redir.Unplug();
        port->device.reset();
        port->uid = 0;
        if (!wanted)
            continue;
        const Image* image = nullptr;
        if (there->vid == kMscVid) {
            const auto it = images_.find(wanted);
            // The port's uid stays 0, so the next round tries again.
            if (it == images_.end())
                continue;  // its disk is not made yet
            image = &it->second;
        }
        port->device = std::make_unique<CameraDevice>(world_, *there, image);
        port->redir.Plug(port->device.get());
        port->uid = wanted;
    }
}

// The poll timeout also bounds how long a change in the world waits for Sync when the sockets are
// quiet.
void RedirFrontEnd::Run()
{
    while (!stop_) {
        // Each port adds two entries: for port i, the listening socket is at 2 * i and the
        // connection at 2 * i + 1.
        std::vector<pollfd> fds;
        for (const auto& port : ports_) {
            fds.push_back({port->redir.ListenFd(), POLLIN, 0});
            // POLLOUT is asked for only while output is waiting; a writable socket would otherwise
            // end every poll at once.
            const short events = static_cast<short>(POLLIN | (port->redir.WantsWrite() ? POLLOUT : 0));
            fds.push_back({port->redir.ConnectionFd(), events, 0});  // poll skips -1
        }
        ::poll(fds.data(), fds.size(), 20);
        // Taken only after the poll, so the daemon's other work is not held up while this thread
        // waits.
        std::lock_guard guard(lock_);
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            RedirPort& redir = ports_[i]->redir;
            if (fds[2 * i].revents & POLLIN)
                redir.Accept();
            // Hang-ups and errors go to Read as well, so that the connection's end is noticed
            // there.
            if (fds[2 * i + 1].revents & (POLLIN | POLLHUP | POLLERR))
                redir.Read();
            if (fds[2 * i + 1].revents & POLLOUT)
                redir.Write();
        }
        // Runs after the sockets are served, so a connection that became ready in this round can
        // get its device at once, and before Pump, whose output is then written in the same round.
        Sync();
        for (auto& port : ports_) {
            port->redir.Pump();
            port->redir.Write();
        }
    }
}

}  // namespace sim
