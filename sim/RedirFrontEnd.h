#pragma once
// The simulated world on a virtual machine's USB bus: every camera port of
// the world's docking stations is a usb-redir port of QEMU (RedirPort), and
// whatever the world has at that place (a camera in simple or in MSC mode)
// is plugged there as a USB device. A camera in simple mode answers the
// control protocol through the world; in MSC mode it is a Bulk-Only mass
// storage device on a FAT disk image made from its volume folder when it
// arrives, written back to the folder when it leaves. A camera leaving the
// world's bus (mode switch, unplug) is a disconnect on its port.
//
// The stations themselves are QEMU's hubs: the front end writes the hub tree
// and the ports' sockets to a "topology" file from which the machine is
// started (bus 1 only).
//
// Everything here runs under the daemon's lock: on its own thread, and in
// the world's mount hooks, which the world calls under that lock.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/RedirPort.h"
#include "sim/World.h"

namespace sim {

class RedirFrontEnd {
public:
    // Listens on one socket per camera port in `dir`; writes dir/topology.
    // Throws std::runtime_error when a socket cannot be made.
    RedirFrontEnd(World& world, std::mutex& lock, std::filesystem::path dir);
    // Stops the thread; devices stay as they are on QEMU's side.
    ~RedirFrontEnd();
    RedirFrontEnd(const RedirFrontEnd&) = delete;
    RedirFrontEnd& operator=(const RedirFrontEnd&) = delete;

    void Start();

    // The world's mount hooks: a camera's volume became reachable in MSC
    // mode (its disk image is made), and is about to go (the image is
    // written back into the folder).
    void Mounted(const Camera& camera, const std::filesystem::path& root);
    void Unmounting(const Camera& camera, const std::filesystem::path& root);

private:
    struct Port;
    class CameraDevice;
    struct Image {
        std::filesystem::path file;
        std::string camera;
        long long read_rate = 0;  // the camera's read_rate fault when it arrived
    };

    void Run();
    // Plugs and unplugs devices so that each port shows what the world has there.
    void Sync();

    World& world_;
    std::mutex& lock_;
    std::filesystem::path dir_;
    std::vector<std::unique_ptr<Port>> ports_;
    std::map<std::uint64_t, Image> images_;  // by USB device of the camera's arrival
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
