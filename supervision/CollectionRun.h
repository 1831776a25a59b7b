#pragma once
// The collection of one camera's recordings as the port lifecycle sees it:
// made idle together with the camera's record, started by the USB thread's
// desk once the volume scanner has told it the camera's volume, stopped when
// the camera leaves.
// The collection itself lives in collection/; supervision only holds it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "settings/CollectionChoices.h"
#include "supervision/PortAddress.h"
#include "supervision/SaveLayout.h"

class PortRecord;
struct SharedPorts;

// What a run is for: the camera's recordings, or only its return to simple
// mode (a camera docked in mass-storage mode, checked once it is back).
enum class RunPurpose { Collect, SendBack };

// What a run is started with; it does not change while the run lasts.
struct CollectionOrder {
    PortAddress address;
    char drive = 0;  // the camera volume's letter, 'A' to 'Z'
    CameraIds ids;
    SaveMethod method = SaveMethod::Copy;
    SameNamePolicy same_name = SameNamePolicy::Skip;
    RunPurpose purpose = RunPurpose::Collect;
    std::uint16_t firmware = 0;  // as the camera gave it in simple mode
    // The device behind the letter when the scanner proved the volume the
    // camera's. The run touches the letter only while this device is behind
    // it: a camera taken out and another docked meanwhile may have been
    // given the same letter.
    std::string volume_device;
};

class CollectionRun {
public:
    virtual ~CollectionRun() = default;

    // Starts the run on its own thread; false when the thread cannot start,
    // or when the run was ended (Wait) before it was started.
    virtual bool Start(const CollectionOrder& order) = 0;
    // The camera left: end after the file in hand.
    virtual void RequestStop() = 0;
    // The application ends: end after the file in hand and send the camera
    // back to simple mode.
    virtual void RequestWindDown() = 0;
    // Waits until a started run has ended; a run not started yet never
    // starts afterwards. Never with a lock held that the run takes.
    virtual void Wait() = 0;
    // True when waiting would not block: the run has ended, or never started.
    virtual bool Ended() const = 0;
};

class CollectionPorts;

// Makes the (idle) collection of the record with this serial.
using CollectionFactory = std::function<std::shared_ptr<CollectionRun>(std::uint64_t serial, CollectionPorts&)>;
