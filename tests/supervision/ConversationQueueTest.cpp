// The USB thread's queue of camera conversations on its own, on a clock that
// moves only when the test moves it: what runs when, which rest holds a
// camera back, and what a dropped conversation still does. No device, no
// thread, no simulator.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/Clock.h"
#include "supervision/ConversationQueue.h"
#include "supervision/SharedPorts.h"
#include "tests/support/PortRecords.h"

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Monotonic time that stands still until the test moves it.
class StillClock final : public WallClock {
public:
    std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
    TimePoint Steady() override { return now_; }
    void Wait(milliseconds duration) override { now_ += duration; }
    void MoveTo(milliseconds since_start) { now_ = start_ + since_start; }
    milliseconds SinceStart() const { return std::chrono::duration_cast<milliseconds>(now_ - start_); }
    TimePoint At(milliseconds since_start) const { return start_ + since_start; }

private:
    const TimePoint start_ = std::chrono::steady_clock::now();
    TimePoint now_ = start_;
};

class NoActions final : public PortActions {
public:
    PortStep Happened(PortRecord&, PortHappening, const wxString&, const wxString&, libusb_device*) override
    {
        return {};
    }
    bool DeviceOnBus(libusb_device*) override { return true; }
};

// Steps that each note "name:step@ms" and then ask for the given rest.
class Scripted final : public Conversation {
public:
    Scripted(const StillClock& clock, PortRecord& record, std::string name, std::vector<milliseconds> rests,
             std::vector<std::string>& log, std::vector<std::string>* abandoned = nullptr,
             bool finishes_at_the_end = false)
        : Conversation(record, UsbDeviceRef()),
          clock_(clock),
          name_(std::move(name)),
          rests_(std::move(rests)),
          log_(log),
          abandoned_(abandoned),
          finishes_at_the_end_(finishes_at_the_end)
    {
    }

    bool FinishesWhenTheThreadEnds() const override { return finishes_at_the_end_; }

    void Abandon(ConversationContext&) override
    {
        if (abandoned_)
            abandoned_->push_back(name_);
    }

private:
    bool RunStep(ConversationContext&) override
    {
        log_.push_back(name_ + ":" + std::to_string(step_) + "@" + std::to_string(clock_.SinceStart().count()));
        RestFor(rests_[step_]);
        return ++step_ < rests_.size();
    }

    const StillClock& clock_;
    std::string name_;
    std::vector<milliseconds> rests_;
    std::vector<std::string>& log_;
    std::vector<std::string>* abandoned_;
    bool finishes_at_the_end_;
    std::size_t step_ = 0;
};

class ConversationQueueTest : public ::testing::Test {
protected:
    ConversationContext Context() { return {ports_, actions_, password_, bulk_, turn_, ports_.services}; }

    // Runs whatever falls due up to `until`, moving the clock from one due
    // step to the next.
    void RunUntil(milliseconds until)
    {
        for (;;) {
            ConversationContext context = Context();
            queue_.RunDue(context);
            const auto next = queue_.NextDue();
            if (!next || *next > clock_.At(until))
                break;
            clock_.MoveTo(std::chrono::duration_cast<milliseconds>(*next - clock_.At(milliseconds(0))));
        }
        clock_.MoveTo(until);
    }

    StillClock clock_;
    SharedPorts ports_{nullptr, Services{clock_, TimingTable{}, platform::Devices()}};
    NoActions actions_;
    std::string password_ = "password";
    BulkValues bulk_{};
    ModeSwitchTurn turn_;
    ConversationQueue queue_;
    std::unique_ptr<PortRecord> first_ = MakePortRecord(1, 1, PortState::Detected, std::nullopt);
    std::unique_ptr<PortRecord> second_ = MakePortRecord(1, 2, PortState::Detected, std::nullopt);
    std::vector<std::string> log_;
};

TEST_F(ConversationQueueTest, CamerasTakeTurnsDuringEachOthersRests)
{
    const milliseconds second(1000);
    queue_.Add(std::make_unique<Scripted>(clock_, *first_, "a", std::vector{second, second, second}, log_),
               clock_.At(milliseconds(0)));
    queue_.Add(std::make_unique<Scripted>(clock_, *second_, "b", std::vector{second, second}, log_),
               clock_.At(milliseconds(100)));
    RunUntil(milliseconds(5000));

    // Each camera rests its whole second after every step; the other one's
    // steps fall into that second.
    EXPECT_EQ(log_, (std::vector<std::string>{"a:0@0", "b:0@100", "a:1@1000", "b:1@1100", "a:2@2000"}));
    EXPECT_FALSE(queue_.NextDue());
}

TEST_F(ConversationQueueTest, NextConversationWithACameraWaitsForItsRest)
{
    // Two conversations with one camera: the second one starts when the
    // first is over and the camera has had the rest it is owed.
    queue_.Add(std::make_unique<Scripted>(clock_, *first_, "check", std::vector{milliseconds(1000), milliseconds(5000)}, log_),
               clock_.At(milliseconds(0)));
    queue_.Add(std::make_unique<Scripted>(clock_, *first_, "request", std::vector{milliseconds(1000)}, log_),
               clock_.At(milliseconds(0)));
    EXPECT_TRUE(queue_.Busy(first_.get()));
    EXPECT_FALSE(queue_.Busy(second_.get()));
    RunUntil(milliseconds(10000));

    EXPECT_EQ(log_, (std::vector<std::string>{"check:0@0", "check:1@1000", "request:0@6000"}));
}

TEST_F(ConversationQueueTest, DroppedConversationEndsWithoutItsLastSteps)
{
    std::vector<std::string> abandoned;
    queue_.Add(std::make_unique<Scripted>(clock_, *first_, "a", std::vector{milliseconds(1000), milliseconds(1000)}, log_,
                                          &abandoned),
               clock_.At(milliseconds(0)));
    queue_.Add(std::make_unique<Scripted>(clock_, *second_, "b", std::vector{milliseconds(1000), milliseconds(1000)}, log_,
                                          &abandoned),
               clock_.At(milliseconds(0)));
    RunUntil(milliseconds(500));
    ConversationContext context = Context();
    queue_.DropFor(first_.get(), context);
    RunUntil(milliseconds(5000));

    EXPECT_EQ(abandoned, std::vector<std::string>{"a"});
    EXPECT_EQ(log_, (std::vector<std::string>{"a:0@0", "b:0@0", "b:1@1000"}));
    EXPECT_FALSE(queue_.Busy(first_.get()));
}

TEST_F(ConversationQueueTest, WhenTheThreadEndsOnlyTheConversationsThatFinishThenRunOn)
{
    std::vector<std::string> abandoned;
    const std::vector<milliseconds> two_steps{milliseconds(1000), milliseconds(1000)};
    queue_.Add(std::make_unique<Scripted>(clock_, *first_, "check", two_steps, log_, &abandoned),
               clock_.At(milliseconds(0)));
    queue_.Add(std::make_unique<Scripted>(clock_, *second_, "led", two_steps, log_, &abandoned, true),
               clock_.At(milliseconds(0)));
    // Behind the check, with the same camera: never started.
    queue_.Add(std::make_unique<Scripted>(clock_, *first_, "queued", two_steps, log_, &abandoned, true),
               clock_.At(milliseconds(0)));
    RunUntil(milliseconds(500));
    ConversationContext context = Context();
    queue_.WindDown(context);

    EXPECT_EQ(abandoned, (std::vector<std::string>{"check", "queued"}));
    EXPECT_EQ(log_, (std::vector<std::string>{"check:0@0", "led:0@0", "led:1@1000"}));
    EXPECT_FALSE(queue_.NextDue());
}

}  // namespace
