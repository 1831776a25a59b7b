#pragma once
// The collection of one camera's recordings as the port lifecycle sees it:
// created idle together with the camera's record, started by the volume
// scanner once the camera's volume is known, stopped when the camera leaves.
// The collection itself lives in collection/; supervision only holds it.

#include <functional>
#include <memory>

struct PortRecord;
struct SharedPorts;

class CollectionRun {
public:
    virtual ~CollectionRun() = default;

    // Starts the run on its own thread; false when the thread cannot start.
    virtual bool Start() = 0;
    // The camera left: end after the file in hand.
    virtual void RequestStop() = 0;
    // The application ends: end after the file in hand and send the camera
    // back to simple mode.
    virtual void RequestWindDown() = 0;
    // Waits until a started run has ended.
    virtual void Wait() = 0;
};

// Makes the (idle) collection of a record.
using CollectionFactory = std::function<std::unique_ptr<CollectionRun>(PortRecord&, SharedPorts&)>;
