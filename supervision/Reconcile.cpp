/*
 * Two passes turn the device list and the record snapshots into findings. The first walks the
 * records, matches each to a camera by its place on the bus, and either reports a departure or due
 * timer at once or claims the camera. What it learns of a claimed camera waits in a map keyed by
 * camera index. The second pass walks the cameras, emits what waits for them and takes unclaimed
 * ones as arrivals, which puts a port's departure before the arrival that follows it.
 */
#include "supervision/Reconcile.h"

#include <map>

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

    // The step is only looked up here, not carried out: the result tells whether it would remove
    // the record and so free the port within this same poll.
    const auto record_happening = [&](const RecordSnapshot& record, H what) {
        findings.push_back({Finding::Kind::Happening, record.serial, what, std::nullopt});
        return NextPortStep(record.facts, what).remove;
    };

    for (const RecordSnapshot& record : records) {
        const std::optional<std::size_t> at = CameraAt(cameras, record.place);
        if (!at) {
            if (record.facts.awaiting == ModeChange::None) {
                record_happening(record, H::CameraGone);
                continue;
            }
            // An awaited camera may be off the bus, so its absence counts as CameraAway until a
            // timer falls due.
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
            // The camera stays unclaimed, so the second pass reports it as new: a replaced
            // simple-mode camera in a station gives CameraGone, then NewCamera.
            continue;
        }
        if (own) {
            if (const std::optional<H> timer = DueTimer(record.facts, true)) {
                if (record_happening(record, *timer))
                    continue;  // the port is free for the camera there
            }
        }
        // Claimed before the busy check: a busy record gets no camera finding, yet its camera must
        // not pass for a new arrival.
        claimed[*at] = true;
        if (record.busy)
            continue;
        // The record's own device in mass-storage mode matches no branch: it is claimed and yields
        // nothing here.
        if (own && camera.mode == CameraMode::Simple)
            at_records[*at] = {Finding::Kind::Happening, record.serial, H::SimpleDevice, at};
        else if (returned && camera.mode == CameraMode::Msc)
            at_records[*at] = {Finding::Kind::Happening, record.serial, H::BackInMsc, at};
        else if (returned)
            at_records[*at] = {Finding::Kind::BackInSimple, record.serial, H::BackInSimple, at};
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
            // A mass-storage camera outside a station is passed over without a finding.
            continue;
        }
        findings.push_back({camera.mode == CameraMode::Simple ? Finding::Kind::NewCamera : Finding::Kind::NewMscCamera,
                            0, camera.mode == CameraMode::Simple ? H::Detected : H::MscAtStart, i});
    }
    return findings;
}
