#include "supervision/Reconcile.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

using H = PortHappening;

std::optional<std::size_t> CameraAt(const std::vector<CameraSeen>& cameras, const UsbLocation& place)
{
    for (std::size_t i = 0; i < cameras.size(); ++i)
        if (cameras[i].info.location == place)
            return i;
    return std::nullopt;
}

// ModeChange::None matches neither mode, so a record that expects no change never takes a new
// device as its own camera.
bool Awaits(ModeChange awaiting, CameraMode mode)
{
    return (awaiting == ModeChange::ToMsc && mode == CameraMode::Msc) ||
           (awaiting == ModeChange::ToSimple && mode == CameraMode::Simple);
}

}  // namespace

std::vector<Finding> Reconcile(const std::vector<RecordSnapshot>& records, const std::vector<CameraSeen>& cameras)
{
    std::vector<Finding> findings;
    // What the cameras at the records' ports turned out to be, by camera.
    std::map<std::size_t, Finding> at_records;
    std::vector<bool> claimed(cameras.size(), false);

    // Records that go in this poll.
    std::set<std::uint64_t> leaving;
    const auto record_happening = [&](const RecordSnapshot& record, H what) {
        findings.push_back({Finding::Kind::Happening, record.serial, what, std::nullopt});
        const bool removed = NextPortStep(record.facts, what).remove;
        if (removed)
            leaving.insert(record.serial);
        return removed;
    };

    for (const RecordSnapshot& record : records) {
        const std::optional<std::size_t> at = CameraAt(cameras, record.place);
        if (!at) {
            if (record.facts.awaiting == ModeChange::None) {
                record_happening(record, H::CameraGone);
                continue;
            }
            const std::optional<H> timer = DueTimer(record.facts, false);
            record_happening(record, timer.value_or(H::CameraAway));
            continue;
        }
        const CameraSeen& camera = cameras[*at];
        const bool own = camera.info.device == record.device;
        const bool returned = !own && camera.mode != record.mode && Awaits(record.facts.awaiting, camera.mode);
        if (!own && !returned) {
            // Another arrival at the port: the record's camera has left.
            record_happening(record, H::CameraGone);
            continue;
        }
        if (own) {
            if (const std::optional<H> timer = DueTimer(record.facts, true)) {
                if (record_happening(record, *timer))
                    continue;  // the port is free for the camera there
            }
        }
        claimed[*at] = true;
        if (record.busy)
            continue;
        if (own && camera.mode == CameraMode::Simple)
            at_records[*at] = {Finding::Kind::Happening, record.serial, H::SimpleDevice, at};
        else if (returned && camera.mode == CameraMode::Msc)
            at_records[*at] = {Finding::Kind::Happening, record.serial, H::BackInMsc, at};
        else if (returned && !record.identity)
            at_records[*at] = {Finding::Kind::Happening, record.serial, H::BackInSimple, at};
        else if (returned)
            at_records[*at] = {Finding::Kind::BackInSimple, record.serial, H::BackInSimple, at};
    }

    // A camera held as the duplicate of IDs that no record staying holds any
    // more is checked again.
    for (const RecordSnapshot& held : records) {
        if (held.facts.state != PortState::IdDuplicate || !held.held_ids || held.busy || leaving.contains(held.serial))
            continue;
        const bool still_held = std::any_of(records.begin(), records.end(), [&](const RecordSnapshot& other) {
            return other.serial != held.serial && !leaving.contains(other.serial) && other.identity &&
                   SameCameraFolder(*other.identity, *held.held_ids);
        });
        if (!still_held)
            findings.push_back({Finding::Kind::Happening, held.serial, H::DuplicateCleared, std::nullopt});
    }

    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (const auto it = at_records.find(i); it != at_records.end()) {
            findings.push_back(it->second);
            continue;
        }
        if (claimed[i])
            continue;
        const CameraSeen& camera = cameras[i];
        if (!camera.station) {
            if (camera.mode == CameraMode::Simple)
                findings.push_back({Finding::Kind::NotInStation, 0, H::Detected, i});
            continue;
        }
        findings.push_back({camera.mode == CameraMode::Simple ? Finding::Kind::NewCamera : Finding::Kind::NewMscCamera,
                            0, camera.mode == CameraMode::Simple ? H::Detected : H::MscAtStart, i});
    }
    return findings;
}
