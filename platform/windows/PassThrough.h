#pragma once
// One SCSI request as the system's SCSI pass-through service takes it: the
// SCSI_PASS_THROUGH_DIRECT header, a filler and a sense area, handed to
// DeviceIoControl(IOCTL_SCSI_PASS_THROUGH_DIRECT) as both input and output.
// The data moves directly between the device and the caller's buffer.

#include <cstddef>

#include "platform/Devices.h"
#include "platform/windows/Win32.h"
#include <winioctl.h>
#include <ntddscsi.h>

namespace platform::windows {

inline constexpr std::size_t kSenseSize = 32;

struct PassThroughRecord {
    SCSI_PASS_THROUGH_DIRECT header;
    ULONG filler;  // puts the sense area on a 4-byte boundary after the header
    UCHAR sense[kSenseSize];
};

static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56, "x64 layout of the pass-through header");
static_assert(offsetof(PassThroughRecord, sense) == 60, "sense area right after header and filler");
static_assert(sizeof(PassThroughRecord) == 96, "the record handed to the system");
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x4D014, "control code of the direct pass-through");

// The device answers at this target of its port.
inline constexpr UCHAR kPassThroughTargetId = 1;

// Zeroes the record and fills it for the request: header length, target,
// command block, direction (unspecified when no data moves), transfer length
// and buffer, time limit in seconds and the sense area. The request's buffer
// must outlive the record's use.
void FillPassThrough(PassThroughRecord& record, const ScsiRequest& request);

// True when the system carried the request and the device reported GOOD status.
bool PassThroughSucceeded(bool io_control_succeeded, const PassThroughRecord& record);

}  // namespace platform::windows
