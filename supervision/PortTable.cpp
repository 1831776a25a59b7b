#include "supervision/PortTable.h"

#include <algorithm>
#include <utility>

#include "camera/Clock.h"
#include "supervision/CollectionRun.h"

namespace {

// Incremented before use: the first record gets 1, and a later record at the same port gets a
// different number.
std::atomic<std::uint64_t> last_serial{0};

}  // namespace

std::optional<CameraMode> ModeOf(const UsbDeviceInfo& device)
{
    if (device.IsSimpleCamera())
        return CameraMode::Simple;
    if (device.IsMscCamera())
        return CameraMode::Msc;
    return std::nullopt;
}

PortDevice PortDevice::Of(const UsbDeviceInfo& info, CameraMode mode)
{
    PortDevice device;
    device.mode = mode;
    device.vid = info.vid;
    device.pid = info.pid;
    device.bcd = info.bcd;
    device.device = UsbDeviceRef(info.device);
    return device;
}

PortRecord::PortRecord(PortAddress address_in, PortPlace place_in, PortDevice device_in, PortState state,
                       WallClock& clock)
    : address(address_in),
      place(place_in),
      serial(++last_serial),
      device(std::move(device_in)),
      clock_(clock),
      state_(state),
      since_(clock.Steady())
{
}

// No join here: a record may be dropped where no thread may be waited for.
PortRecord::~PortRecord() = default;

PortFacts PortRecord::Facts(bool intake_closed, const TimingTable& limits) const
{
    PortFacts facts;
    facts.state = state_;
    facts.awaiting = awaiting_;
    facts.in_state =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Steady() - since_);
    facts.intake_closed = intake_closed;
    facts.limits = limits;
    return facts;
}

void PortRecord::Commit(const PortStep& step)
{
    Enter(step.state);
    if (step.awaits)
        awaiting_ = *step.awaits;
    if (step.forget_identity) {
        identity.reset();
        held_ids.reset();
    }
}

void PortRecord::Enter(PortState state)
{
    if (std::exchange(state_, state) != state)
        since_ = clock_.Steady();
}

void PortRecord::EndCollection()
{
    // A run that was never started does not start any more; a started one
    // is stopped and waited for.
    if (std::shared_ptr<CollectionRun> run = std::exchange(collection, nullptr)) {
        // The pointer was taken out first, so a second call finds nothing, and the local copy
        // keeps the run alive through the wait. Waiting with the table lock held would deadlock
        // with a run that is entering CommitHappening().
        run->RequestStop();
        run->Wait();
    }
}

void PortRecord::FinishCollection()
{
    // Unlike EndCollection(), this requests no stop and lets the run reach its own end.
    if (std::shared_ptr<CollectionRun> run = std::exchange(collection, nullptr))
        run->Wait();
}

void PortTable::Append(std::unique_ptr<PortRecord> record)
{
    records_.push_back(std::move(record));
}

std::unique_ptr<PortRecord> PortTable::Erase(const PortRecord* record)
{
    auto it = std::find_if(records_.begin(), records_.end(), [record](const auto& r) { return r.get() == record; });
    if (it == records_.end())
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the record; the caller decides
    // when it dies.
    std::unique_ptr<PortRecord> owned = std::move(*it);
    records_.erase(it);
    return owned;
}

PortRecord* PortTable::FindByAddress(PortAddress address) const
{
    for (const auto& r : records_)
        if (r->address == address)
            return r.get();
    return nullptr;
}

PortRecord* PortTable::FindByLocation(const UsbLocation& location) const
{
    for (const auto& r : records_)
        if (r->place.location == location)
            return r.get();
    return nullptr;
}

PortRecord* PortTable::FindBySerial(std::uint64_t serial) const
{
    for (const auto& r : records_)
        if (r->serial == serial)
            return r.get();
    return nullptr;
}

PortRecord* PortTable::FindByIdentity(const CameraIds& ids) const
{
    // Records whose identity is not set yet never match.
    for (const auto& r : records_)
        if (r->identity && *r->identity == ids)
            return r.get();
    return nullptr;
}

std::vector<std::unique_ptr<PortRecord>> PortTable::TakeAll()
{
    return std::exchange(records_, {});
}
