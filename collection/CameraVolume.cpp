#include "collection/CameraVolume.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

CameraVolume CameraVolume::Now(const Services& services, char drive)
{
    return {services, drive, services.devices.DriveRoot(drive), services.devices.DeviceBehindDrive(drive)};
}

bool CameraVolume::Gone() const
{
    const CameraVolume now = Now(services, drive);
    std::error_code ec;
    return !root || !now.root || *now.root != *root || now.device != device || !fs::is_directory(*now.root, ec);
}

bool CameraVolume::GoneAfterFailure() const
{
    const auto until = std::chrono::steady_clock::now() + services.timing.camera_gone_wait;
    for (;;) {
        if (Gone())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(services.timing.camera_gone_poll);
    }
}
