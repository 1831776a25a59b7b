#include "supervision/Judgement.h"

#include <utility>

#include "camera/SimpleCommands.h"

namespace {

IdentityVerdict Verdict(PortHappening what, wxString detail = wxString(), std::optional<PortAddress> repeats = {})
{
    return {what, std::move(detail), repeats};
}

}  // namespace

IdentityVerdict JudgeIdentity(const IdentityRead& camera, const std::vector<DockedIds>& others)
{
    using H = PortHappening;
    if (!camera.read)
        return Verdict(H::IdUnreadable);
    if (camera.firmware < kFirmwareNeeded)
        return Verdict(H::FirmwareOld);
    if (IsUnsetCameraId(camera.ids.camera_id))
        return Verdict(H::IdUnset);
    // The IDs name the camera's folder below the save folder: anything but a
    // plain folder name must be set anew from the camera dialog first.
    if (!IsPlainFolderName(camera.ids.camera_id) || !IsPlainFolderName(camera.ids.user_id))
        return Verdict(H::IdUnusable, DisplayId(camera.ids.camera_id) + " / " + DisplayId(camera.ids.user_id));
    // Another docked camera with these IDs holds them, whatever it is doing:
    // also one away on a change of mode, which cannot be told from a second
    // camera with the same IDs. Two cameras whose folders would be one are
    // such a pair as well.
    for (const DockedIds& other : others)
        if (SameCameraFolder(other.ids, camera.ids))
            return Verdict(H::IdDuplicate, wxString(), other.address);
    return Verdict(H::IdAccepted);
}

PortHappening RunEndOf(const RunOutcome& run)
{
    using H = PortHappening;
    if (run.everything)
        return H::CollectionComplete;
    // A camera that left ends its run the same way whether or not the port
    // lifecycle noticed first and asked the run to stop.
    if (run.camera_gone)
        return H::CollectionCameraLeft;
    if (run.stop_requested)
        return H::CollectionStopped;
    if (run.winding_down)
        return H::CollectionWoundDown;
    return H::CollectionIncomplete;
}
