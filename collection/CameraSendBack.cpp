#include "collection/CameraSendBack.h"

#include <memory>
#include <utility>

#include <wx/log.h>

#include "camera/Retry.h"
#include "supervision/EngineInbox.h"

CameraSendBack::CameraSendBack(std::uint64_t serial, const CollectionOrder& order, const MscCommander& commands,
                               CollectionPorts& ports, const std::atomic<bool>& stop)
    : serial_(serial), order_(order), commands_(commands), ports_(ports), stop_(stop)
{
}

SendBackOutcome CameraSendBack::Run(const CameraVolume& volume, bool led_off) const
{
    const wxString prefix = order_.address.LogPrefix();
    const char drive = order_.drive;
    int result = 0;
    if (led_off && !WithRetry([&] { return commands_.SetLed(kMscLedCollected, Fresh(result), drive) == 1; })) {
        // A camera taken out is not a camera that failed a command: its
        // port tells of it, and it is sent nothing more.
        if (volume.GoneAfterFailure())
            return SendBackOutcome::Gone;
        wxLogMessage("%s", prefix + "Set_Led_MSC failed");
    }
    // One camera at a time changes mode: the turn is asked for and waited
    // for; a record that goes meanwhile (the camera taken out) gets none.
    const auto grant = std::make_shared<TurnGrant>();
    {
        PortNews ask;
        ask.kind = PortNews::Kind::AskTurn;
        ask.serial = serial_;
        ask.grant = grant;
        ports_.Tell(std::move(ask));
    }
    if (!grant->Wait([&] { return stop_.load(); }))
        return SendBackOutcome::Gone;
    // The line comes before the camera may leave the bus: a camera seen
    // leaving from now on is one on its way back, and is logged so after
    // this line.
    wxLogMessage("%s", prefix + L"シンプルモードに遷移させます");
    {
        PortNews ordered;
        ordered.serial = serial_;
        ordered.what = PortHappening::SendBackOrdered;
        ports_.Tell(std::move(ordered));
    }
    // The command's own wait is the rest after it: the turn is given back
    // after both.
    const bool rebooted = WithRetry([&] { return commands_.Reboot(Fresh(result), drive) == 1; });
    {
        PortNews give;
        give.kind = PortNews::Kind::GiveTurn;
        give.serial = serial_;
        ports_.Tell(std::move(give));
    }
    if (rebooted)
        return SendBackOutcome::Ordered;
    // The answer is lost when the camera leaves the bus first: one that
    // left took the order (or was taken out); either way its port follows it.
    if (volume.GoneAfterFailure())
        return SendBackOutcome::Gone;
    wxLogMessage("%s", prefix + "Reboot_MSC failed");
    return SendBackOutcome::Refused;
}
