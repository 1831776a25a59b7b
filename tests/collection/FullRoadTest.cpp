// The whole road of one camera with the USB thread, the volume scanner and
// the collection thread running together: docked in simple mode, switched
// to mass-storage mode, collected, sent back, and shown as done.

#include <gtest/gtest.h>

#include "CollectionWorld.h"
#include "settings/MyConfig.h"
#include "supervision/MyMessage.h"
#include "supervision/MyUsbThread.h"
#include "supervision/PortState.h"
#include "supervision/StartupSignal.h"

namespace coltest {
namespace {

using namespace std::chrono_literals;

class FullRoadTest : public CollectionTest {
protected:
    void SetUp() override
    {
        CollectionTest::SetUp();
        Timing.first_contact_sleep = 50ms;
        Timing.command_pause = 10ms;
        Timing.request_wait = 100ms;
        config_ = std::make_unique<MyConfig>(true, wxString::FromUTF8((save_root_.parent_path() / "app").string()));
    }
    void TearDown() override
    {
        if (usb_) {
            usb_->Delete();
            usb_.reset();
        }
        CollectionTest::TearDown();
    }

    std::vector<long> States()
    {
        std::vector<long> states;
        for (const auto& e : Events())
            if (e.id == ID_PORT_STATE && e.address == 1 * 256 + 1)
                states.push_back(e.state);
        return states;
    }

    std::unique_ptr<MyConfig> config_;
    StartupSignal startup_;
    RequestQueue requests_;
    std::unique_ptr<MyUsbThread> usb_;
};

TEST_F(FullRoadTest, DockedCameraIsCollectedAndComesBackDone)
{
    Json camera = MscCamera("cam1", 1, "10001", "U00001", Recordings(3, 40000));
    camera["mode"] = "simple";
    Load(World({camera}));
    const auto recordings = GeneratedRecordings(camera);

    usb_ = std::make_unique<MyUsbThread>(config_.get(), sink_, &startup_, &requests_, wxTHREAD_JOINABLE);
    ASSERT_EQ(usb_->Run(), wxTHREAD_NO_ERROR);
    startup_.Wait();
    StartScanner(false, false);

    ASSERT_TRUE(simtest::WaitFor([&] {
        const auto states = States();
        return !states.empty() && states.back() == ST_DONE;
    }, 30000)) << ::testing::PrintToString(States());

    const std::vector<long> states = States();
    const std::vector<long> road = {ST_DETECTED, ST_CHECKING, ST_COLLECTING, ST_TO_SIMPLE, ST_DONE};
    EXPECT_TRUE(std::includes(states.begin(), states.end(), road.begin(), road.end()))
        << ::testing::PrintToString(states);
    EXPECT_EQ(SavedRecordings(Destination("10001", "U00001")), recordings);
    EXPECT_EQ(Leds("cam1"), (std::vector<std::string>{"0x31", "0x30"}));
}

}  // namespace
}  // namespace coltest
