// What a poll of the device list means for the port table, worked out from a
// snapshot without a device, a thread or the simulator.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/Timing.h"
#include "supervision/Reconcile.h"

namespace {

using H = PortHappening;
using S = PortState;
using M = ModeChange;

// Stands for a libusb device; never looked into.
libusb_device* Device(int n)
{
    return reinterpret_cast<libusb_device*>(static_cast<std::uintptr_t>(0x1000 + n));
}

UsbLocation Place(int port)
{
    UsbLocation place;
    place.bus = 1;
    place.path_len = 3;
    place.path[0] = 1;
    place.path[1] = static_cast<std::uint8_t>(port <= 4 ? 1 : 2);
    place.path[2] = static_cast<std::uint8_t>((port - 1) % 4 + 1);
    return place;
}

const DockRecord kDock{};

// A camera device `n` at `port` (0: outside any docking station).
CameraSeen Seen(int n, int port, CameraMode mode)
{
    CameraSeen seen;
    seen.info.device = Device(n);
    seen.info.location = Place(port == 0 ? 9 : port);
    seen.info.location.path[0] = port == 0 ? 7 : 1;
    seen.mode = mode;
    if (port != 0)
        seen.station = StationPort{&kDock, static_cast<std::uint8_t>(port)};
    return seen;
}

// Record `serial` at `port`, whose current device is `device`, with the IDs
// "1000<serial>".
RecordSnapshot Record(std::uint64_t serial, int port, int device, CameraMode mode, S state, M awaiting = M::None,
                      bool busy = false, std::chrono::milliseconds in_state = {})
{
    const std::string id = "1000" + std::to_string(serial);
    return {serial, Place(port), Device(device), mode, PortFacts{state, awaiting, in_state}, busy,
            CameraIds{id, id}, std::nullopt};
}

// The record without IDs (a camera docked in mass-storage mode).
RecordSnapshot Unknown(RecordSnapshot record)
{
    record.identity.reset();
    return record;
}

// The record held back as the duplicate of record `of`'s IDs.
RecordSnapshot HeldAsDuplicateOf(RecordSnapshot record, std::uint64_t of)
{
    const std::string id = "1000" + std::to_string(of);
    record.identity.reset();
    record.held_ids = CameraIds{id, id};
    return record;
}

// "kind:happening#record@camera" per finding.
std::vector<std::string> Describe(const std::vector<Finding>& findings)
{
    std::vector<std::string> lines;
    for (const Finding& f : findings) {
        std::string line;
        switch (f.kind) {
        case Finding::Kind::Happening:
            line = std::string(HappeningName(f.what)) + "#" + std::to_string(f.serial);
            break;
        case Finding::Kind::NotInStation:
            line = "NotInStation";
            break;
        case Finding::Kind::NewCamera:
            line = "NewCamera";
            break;
        case Finding::Kind::NewMscCamera:
            line = "NewMscCamera";
            break;
        case Finding::Kind::BackInSimple:
            line = "AskWhoItIs#" + std::to_string(f.serial);
            break;
        }
        if (f.camera)
            line += "@" + std::to_string(*f.camera);
        lines.push_back(line);
    }
    return lines;
}

constexpr CameraMode kSimple = CameraMode::Simple;
constexpr CameraMode kMsc = CameraMode::Msc;

TEST(Reconcile, TellsWhatEachCameraAtEachPortIs)
{
    const auto msc_limit = TimingTable{}.msc_return_limit;
    const auto volume_limit = TimingTable{}.volume_wait_limit;
    struct Row {
        const char* what;
        std::vector<RecordSnapshot> records;
        std::vector<CameraSeen> cameras;
        std::vector<std::string> findings;
    };
    const Row rows[] = {
        {"its own simple-mode device", {Record(1, 1, 1, kSimple, S::WaitDrive)}, {Seen(1, 1, kSimple)},
         {"SimpleDevice#1@0"}},
        {"its own mass-storage device", {Record(1, 1, 1, kMsc, S::CollectStart)}, {Seen(1, 1, kMsc)}, {}},
        {"no camera at the port", {Record(1, 1, 1, kSimple, S::Done)}, {}, {"CameraGone#1"}},
        {"off the bus on its way", {Record(1, 1, 1, kSimple, S::ToMsc, M::ToMsc)}, {}, {"CameraAway#1"}},
        {"off the bus after an order without answer", {Record(1, 1, 1, kSimple, S::Detected, M::ToMsc)}, {},
         {"CameraAway#1"}},
        {"too long on its way", {Record(1, 1, 1, kSimple, S::ToMscGone, M::ToMsc, false, msc_limit)}, {},
         {"ReturnOverdue#1"}},
        {"back in mass-storage mode", {Record(1, 1, 1, kSimple, S::ToMscGone, M::ToMsc)}, {Seen(2, 1, kMsc)},
         {"BackInMsc#1@0"}},
        {"back in simple mode", {Record(1, 1, 1, kMsc, S::ToSimpleGone, M::ToSimple)}, {Seen(2, 1, kSimple)},
         {"AskWhoItIs#1@0"}},
        // A record without IDs cannot ask: whoever is there is new.
        {"back in simple mode, never known",
         {Unknown(Record(1, 1, 1, kMsc, S::ArrivedToSimple, M::ToSimple))}, {Seen(2, 1, kSimple)},
         {"BackInSimple#1@0"}},
        // A camera held as a duplicate is checked again once no record that
        // stays holds its IDs.
        {"duplicate of a record that stays",
         {Record(1, 1, 1, kSimple, S::ToMscGone, M::ToMsc), HeldAsDuplicateOf(Record(2, 2, 2, kSimple, S::IdDuplicate), 1)},
         {Seen(2, 2, kSimple)}, {"CameraAway#1", "SimpleDevice#2@0"}},
        {"duplicate of a record that goes",
         {Record(1, 1, 1, kSimple, S::Done), HeldAsDuplicateOf(Record(2, 2, 2, kSimple, S::IdDuplicate), 1)},
         {Seen(2, 2, kSimple)}, {"CameraGone#1", "DuplicateCleared#2", "SimpleDevice#2@0"}},
        {"duplicate of IDs released",
         {Unknown(Record(1, 1, 1, kMsc, S::MscArrived)), HeldAsDuplicateOf(Record(2, 2, 2, kSimple, S::IdDuplicate), 1)},
         {Seen(1, 1, kMsc), Seen(2, 2, kSimple)}, {"DuplicateCleared#2", "SimpleDevice#2@1"}},
        {"duplicate busy with its hold",
         {HeldAsDuplicateOf(Record(2, 2, 2, kSimple, S::IdDuplicate, M::None, true), 1)}, {Seen(2, 2, kSimple)}, {}},
        // Nobody sent it to its other mode: the camera left and came again.
        {"in the other mode unasked", {Record(1, 1, 1, kMsc, S::CollectStart)}, {Seen(2, 1, kSimple)},
         {"CameraGone#1", "NewCamera@0"}},
        {"sent to the other mode, back in the same one", {Record(1, 1, 1, kSimple, S::ToMscGone, M::ToMsc)},
         {Seen(2, 1, kSimple)}, {"CameraGone#1", "NewCamera@0"}},
        {"another device in the same mode", {Record(1, 1, 1, kSimple, S::IdUnset)}, {Seen(2, 1, kSimple)},
         {"CameraGone#1", "NewCamera@0"}},
        // A camera in a conversation is left to it, but not when it is gone.
        {"busy", {Record(1, 1, 1, kSimple, S::WaitDrive, M::None, true)}, {Seen(1, 1, kSimple)}, {}},
        {"busy and gone", {Record(1, 1, 1, kSimple, S::Detected, M::None, true)}, {}, {"CameraGone#1"}},
        // Timers of a camera that is there.
        {"switched, but never left", {Record(1, 1, 1, kSimple, S::ToMsc, M::ToMsc, false, msc_limit)},
         {Seen(1, 1, kSimple)}, {"ReturnOverdue#1", "NewCamera@0"}},
        {"no volume in time", {Record(1, 1, 1, kMsc, S::Msc, M::None, false, volume_limit)}, {Seen(1, 1, kMsc)},
         {"VolumeOverdue#1"}},
        // Ports without a record.
        {"new cameras", {}, {Seen(1, 1, kSimple), Seen(2, 2, kMsc), Seen(3, 0, kSimple), Seen(4, 0, kMsc)},
         {"NewCamera@0", "NewMscCamera@1", "NotInStation@2"}},
        // Records first, in table order; then the cameras in list order.
        {"order",
         {Record(1, 3, 1, kSimple, S::WaitDrive), Record(2, 4, 2, kSimple, S::Done),
          Record(3, 2, 3, kSimple, S::WaitDrive)},
         {Seen(5, 1, kSimple), Seen(3, 2, kSimple), Seen(1, 3, kSimple)},
         {"CameraGone#2", "NewCamera@0", "SimpleDevice#3@1", "SimpleDevice#1@2"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Describe(Reconcile(row.records, row.cameras)), row.findings) << row.what;
}

}  // namespace
