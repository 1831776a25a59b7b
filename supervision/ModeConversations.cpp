#include <mutex>

#include <wx/log.h>

#include "platform/Devices.h"
#include "supervision/CameraConversations.h"
#include "supervision/PortTable.h"
#include "supervision/SharedPorts.h"

namespace {

// How soon a conversation looks again for the turn to change a camera's
// mode while another camera has it.
constexpr std::chrono::milliseconds kTurnRetry{50};

}  // namespace

SwitchToMsc::SwitchToMsc(PortRecord& record, UsbDeviceRef device, std::unique_ptr<UsbHandle> handle)
    : Conversation(record, std::move(device), std::move(handle))
{
}

SwitchToMsc::~SwitchToMsc()
{
    if (turn_)
        turn_->Give(this);
}

void SwitchToMsc::Abandon(ConversationContext&)
{
    if (turn_)
        turn_->Give(this);
    turn_ = nullptr;
}

bool SwitchToMsc::RunStep(ConversationContext& context)
{
    switch (stage_) {
    case Stage::TakeTurn:
        // The application may have begun to end since the switch was due.
        if (!context.actions.Happened(Record(), PortHappening::SwitchDue).try_switch)
            return false;
        turn_ = &context.mode_switch;  // given back however the conversation ends
        if (!turn_->TryTake(this)) {
            RetryAfter(kTurnRetry);
            return true;
        }
        if (!DriveLetterFreeFor(context)) {
            context.mode_switch.Give(this);
            turn_ = nullptr;
            context.actions.Happened(Record(), PortHappening::NoFreeLetter);
            return false;
        }
        wxLogMessage("%s", Record().address.LogPrefix() + L"MSCモードに遷移させます");
        stage_ = Stage::Command;
        Command(context);
        return true;
    case Stage::Command:
        Command(context);
        return true;
    case Stage::GiveTurn:
        // The camera has had its rest after the command: another may switch.
        context.mode_switch.Give(this);
        turn_ = nullptr;
        return false;
    }
    return false;
}

bool SwitchToMsc::DriveLetterFreeFor(ConversationContext& context)
{
    const std::uint32_t in_use = context.services.devices.LogicalDrives();
    std::lock_guard lock(context.ports.PortTableLock);
    const PortTable& table = context.ports.table;
    return DriveLetterFree(in_use, table.Count(OnTheWayToDriveLetter),
                           table.Count([](PortState s) { return s == PortState::WaitDrive; }), Record().State());
}

void SwitchToMsc::Command(ConversationContext& context)
{
    // An order whose answer was lost may have been taken: a camera that
    // left the bus since is on its way to mass-storage mode, and the port
    // lifecycle follows it there.
    if (attempt_ > 0 && !context.actions.DeviceOnBus(Device())) {
        stage_ = Stage::GiveTurn;
        return;
    }
    const bool switched = Send(context, CameraCommand::SetMSDC).result == 1;
    if (!AttemptsOver(attempt_, switched)) {
        context.actions.Happened(Record(), PortHappening::SwitchUnanswered);
        return;
    }
    // Committed before the rest: the camera leaves the bus during it.
    context.actions.Happened(Record(), switched ? PortHappening::Switched : PortHappening::SwitchFailed);
    stage_ = Stage::GiveTurn;
}

ReturnFromMsc::ReturnFromMsc(PortRecord& record, UsbDeviceRef device) : Conversation(record, std::move(device)) {}

bool ReturnFromMsc::RunStep(ConversationContext& context)
{
    info_ = BasicInfo{};
    read_ = Send(context, CameraCommand::GetBasicInfo, {}, info_.bytes).result == 1;
    if (!AttemptsOver(attempt_, read_))
        return true;
    // What it means for the port is known now; the camera's LED waits for
    // the rest after the read.
    {
        // Only a camera that names the record's IDs is the one that was sent
        // back: a camera docked in its place is checked from the start.
        std::optional<CameraIds> expected;
        {
            std::lock_guard lock(context.ports.PortTableLock);
            expected = Record().identity;
        }
        const bool same = read_ && expected && CameraIds{info_.CameraId(), info_.UserId()} == *expected;
        const PortStep step = context.actions.Happened(
            Record(), same ? PortHappening::BackInSimple : PortHappening::OtherCamera, wxString(), wxString(),
            Device());
        if (step.remove || step.led == PortLed::None)
            return false;
        const std::uint8_t code = step.led == PortLed::Back ? kLedBackInSimpleMode : kLedCameraHeld;
        Then(std::make_unique<SetCameraLed>(Record(), DeviceRef(), TakeHandle(), code));
        return false;
    }
}

SetCameraLed::SetCameraLed(PortRecord& record, UsbDeviceRef device, std::unique_ptr<UsbHandle> handle,
                           std::uint8_t code)
    : Conversation(record, std::move(device), std::move(handle)), code_(code)
{
}

bool SetCameraLed::RunStep(ConversationContext& context)
{
    const std::uint8_t payload[1] = {code_};
    const bool set = Send(context, CameraCommand::Set_Led_Simple, payload).result == 1;
    if (!AttemptsOver(attempt_, set))
        return true;
    // A camera taken out meanwhile did not fail the command: its port says
    // it has gone.
    if (!set && context.actions.DeviceOnBus(Device()))
        wxLogMessage("%s", Record().address.LogPrefix() + "Set_Led_Simple failed");
    return false;
}
