#pragma once
// SCSI pass-through on Linux: one ScsiRequest as an SG_IO request on an open
// block device (e.g. /dev/sdb). Vendor opcodes pass the kernel's command
// filter only for a process with CAP_SYS_RAWIO.

#include <cstddef>
#include <cstdint>
#include <functional>

#include <scsi/sg.h>

#include "platform/Devices.h"

namespace platform::sgio {

inline constexpr std::size_t kSenseSize = 32;

// Fills the header for the request: command block, direction (none when the
// request moves no data), data buffer and length, time limit in milliseconds,
// and the sense buffer. The request and the sense buffer must outlive the
// header's use.
void FillHeader(sg_io_hdr_t& header, ScsiRequest& request, std::uint8_t (&sense)[kSenseSize]);

// True when the kernel, the host adapter and the device all report success.
bool Succeeded(const sg_io_hdr_t& header);

// Hands a filled header to the kernel: 0 on success, -1 with errno set
// otherwise, like ioctl(2).
using Issue = std::function<int(int fd, sg_io_hdr_t& header)>;

// ioctl(SG_IO), repeated when a signal interrupts it.
int IssueIoctl(int fd, sg_io_hdr_t& header);

// Sends the request through ioctl(SG_IO) on the open descriptor; true when
// the call and the request succeeded.
bool PassThrough(int fd, ScsiRequest& request);

// As above, with the header handed to the given function instead.
bool PassThrough(int fd, ScsiRequest& request, const Issue& issue);

}  // namespace platform::sgio
