#pragma once
// The engine wired as the application wires it (the USB thread, the volume
// scanner and the collections running together) on a simulated machine with
// one docking station, at short protocol timings.

#include <memory>
#include <vector>

#include "CollectionWorld.h"
#include "camera/CameraSettings.h"
#include "collection/MyFileSaveThread.h"
#include "collection/VerifiedCopier.h"
#include "supervision/Engine.h"
#include "supervision/PortState.h"

namespace coltest {

class EngineRoadTest : public CollectionTest {
protected:
    void SetUp() override
    {
        CollectionTest::SetUp();
        Timing().first_contact_sleep = std::chrono::milliseconds(50);
        Timing().command_pause = std::chrono::milliseconds(10);
        Timing().request_wait = std::chrono::milliseconds(100);
    }
    void TearDown() override
    {
        engine_.reset();
        CollectionTest::TearDown();
    }

    // Starts the engine as the main window and the start-up do; every
    // collection tells `observer` (if any) of the copies it flushes.
    void StartEngine(bool move_files = false, int stations = 1, CopyObserver* observer = nullptr)
    {
        engine_ = std::make_unique<Engine>(sink_, [observer](std::uint64_t serial, CollectionPorts& ports) {
            return std::make_shared<MyFileSaveThread>(serial, ports, observer);
        }, ports_.services);
        ASSERT_EQ(engine_->StartUsb(ParseBulkSettings("4,2,6,1,1,1,1,0,0,0,1")), stations);
        ASSERT_TRUE(engine_->StartScanner(std::make_unique<MyVolumeThread>(
            engine_->Ports(), move_files ? SaveMethod::Move : SaveMethod::Copy, SameNamePolicy::Overwrite)));
    }

    std::vector<EventRecorder::Event> PortEvents(int port, int id = ID_PORT_STATE, int dock = 1)
    {
        std::vector<EventRecorder::Event> events;
        for (const auto& e : Events())
            if (e.id == id && e.address == port * 256 + dock)
                events.push_back(e);
        return events;
    }
    std::vector<PortState> States(int port, int dock = 1)
    {
        std::vector<PortState> states;
        for (const auto& e : PortEvents(port, ID_PORT_STATE, dock))
            states.push_back(e.state);
        return states;
    }
    // Waits until the port's last event shows the state.
    bool WaitForLastState(int port, PortState state, int bound_ms = 30000, int dock = 1)
    {
        return simtest::WaitFor([&] {
            const auto states = States(port, dock);
            return !states.empty() && states.back() == state;
        }, bound_ms);
    }

    std::unique_ptr<Engine> engine_;
};

inline Json InSimpleMode(Json camera)
{
    camera["mode"] = "simple";
    return camera;
}

}  // namespace coltest
