#pragma once
// What the volume scanner and each collection see of the engine: narrow
// views, so that neither reaches the port table, its records or its lock.
// The scanner sees a snapshot of the ports it may match and tells the engine
// what a volume means for one of them; a collection tells the engine what
// happens to its run, asks for the turn to send its camera back (through
// the same news) and reports its progress. Both are handed the engine's
// services (the clock, the timing table, the device services).

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <wx/string.h>

#include "camera/Services.h"
#include "supervision/Discovery.h"
#include "supervision/EngineInbox.h"
#include "supervision/PortAddress.h"
#include "supervision/PortState.h"
#include "supervision/SaveLayout.h"
#include "supervision/ThreadEvents.h"

class SaveRootWatch;

// One port as the scanner sees it.
struct PortView {
    std::uint64_t serial = 0;
    PortAddress address;
    UsbLocation place;
    PortState state = PortState::Empty;
    std::optional<CameraIds> identity;  // the accepted IDs
    std::uint16_t firmware = 0;
};

class ScannerPorts {
public:
    virtual ~ScannerPorts() = default;
    // The ports now, in table order.
    virtual std::vector<PortView> Ports() = 0;
    virtual void Tell(PortNews news) = 0;
    // Waits for the duration; true once the application ends.
    virtual bool WaitOrEnd(std::chrono::milliseconds duration) = 0;
    virtual bool Ending() = 0;
    virtual const Services& Provided() = 0;
};

class CollectionPorts {
public:
    virtual ~CollectionPorts() = default;
    virtual void Tell(PortNews news) = 0;
    // One line of progress for the window.
    virtual void Progress(PortAddress address, const wxString& text) = 0;
    // Where the run is in bytes (a few times a second at most).
    virtual void Bytes(PortAddress address, const ByteProgress& bytes) = 0;
    // The save folder's root as the engine watches it; none where nobody
    // watches (it is then taken as there).
    virtual const SaveRootWatch* SaveRoot() = 0;
    virtual const Services& Provided() = 0;
};
