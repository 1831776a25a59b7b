#pragma once
// The simulated machine the camera tests run against: one simulator daemon per
// test process in a temporary state folder. The test program re-executes
// itself with the libusb stand-in first on LD_LIBRARY_PATH and names the
// daemon's socket in TESRIN_SIM_SOCKET, so the product code under test uses
// the real libusb API and platform::Devices() unchanged.

#include <filesystem>
#include <string>
#include <vector>

#include <libusb.h>
#include <nlohmann/json.hpp>

#include "camera/ControlChannel.h"
#include "camera/Timing.h"

namespace camtest {

using Json = nlohmann::ordered_json;

// Replaces the simulated world; mode-switch delays are short.
void LoadWorld(Json scenario);
// The camera's state as the simulator reports it (see `tesrin-sim status`).
Json CameraState(const std::string& name);
// Commands the camera received since the world was loaded, in order:
// ("Authenticate", "GetBasicInfo", ... or an MSC command name).
std::vector<std::string> ReceivedCommands(const std::string& name, const std::string& channel = "usb");
// Sets a fault of a camera ("status", "reject_auth", "no_answer", ...).
void SetFault(const std::string& camera, const std::string& fault, const Json& value);

// Waits up to two seconds for the camera's mode ("simple", "msc").
bool WaitForMode(const std::string& name, const std::string& mode);

// A world with one docking station, a fixed drive C:, the simple-mode camera
// "cam" at port 1 and the mass-storage camera "disk" at port 2 (mounted on
// the first free letter, D:).
Json StandardWorld();

// A libusb context of its own, and the simple-mode camera opened on it.
class CameraConnection {
public:
    CameraConnection();
    ~CameraConnection();
    CameraConnection(const CameraConnection&) = delete;
    CameraConnection& operator=(const CameraConnection&) = delete;

    libusb_device_handle* handle() const { return handle_; }
    // The camera on the context, with the built-in IN time limit.
    ControlLink link() const { return {handle_, context_, TimingTable{}.control_in_timeout}; }

private:
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

}  // namespace camtest
