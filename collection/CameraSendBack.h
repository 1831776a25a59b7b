#pragma once
// A camera in mass-storage mode sent back to simple mode at the end of its
// run: the LED that says it is collected (when asked), the turn to change
// its mode asked of the engine and waited for (one camera at a time changes
// mode), the order logged and told before the camera may leave the bus, the
// restart command, the turn given back.

#include <atomic>
#include <cstdint>

#include "camera/MscCommands.h"
#include "collection/CameraVolume.h"
#include "supervision/CollectionRun.h"
#include "supervision/WorkerPorts.h"

// How an order to return to simple mode went.
enum class SendBackOutcome {
    Ordered,  // the camera took it
    Gone,     // the camera left the bus (it took it, or it was taken out)
    Refused,  // the camera is still there and did not take it
};

class CameraSendBack {
public:
    // For the run of record `serial` with `order`; `stop` is raised when the
    // record goes (then no turn is waited for any more).
    CameraSendBack(std::uint64_t serial, const CollectionOrder& order, const MscCommander& commands,
                   CollectionPorts& ports, const std::atomic<bool>& stop);

    // From the log line that says so, the camera is expected to leave the
    // bus; one that leaves before (it is taken out) is sent nothing more.
    SendBackOutcome Run(const CameraVolume& volume, bool led_off) const;

private:
    const std::uint64_t serial_;
    const CollectionOrder& order_;
    const MscCommander& commands_;
    CollectionPorts& ports_;
    const std::atomic<bool>& stop_;
};
