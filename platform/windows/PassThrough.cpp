/*
 * Prepares a SCSI pass-through record before the DeviceIoControl call and judges the same record
 * after it, once the system has written the status back.
 */
#include "platform/windows/PassThrough.h"

#include <algorithm>
#include <cstring>

namespace platform::windows {

void FillPassThrough(PassThroughRecord& record, const ScsiRequest& request)
{
    std::memset(&record, 0, sizeof(record));
    SCSI_PASS_THROUGH_DIRECT& header = record.header;
    header.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    header.TargetId = kPassThroughTargetId;
    // Capped at the size of the header's Cdb array, which also bounds the copy below.
    header.CdbLength = static_cast<UCHAR>(std::min<std::size_t>(request.cdb_length, sizeof(header.Cdb)));
    std::memcpy(header.Cdb, request.cdb, header.CdbLength);
    header.SenseInfoLength = static_cast<UCHAR>(kSenseSize);
    // Counted from the start of the record, so header and sense area must be handed over as one
    // block.
    header.SenseInfoOffset = offsetof(PassThroughRecord, sense);
    header.TimeOutValue = request.timeout_seconds;
    if (request.data && request.data_length > 0) {
        header.DataIn = request.data_in ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
        header.DataTransferLength = request.data_length;
        header.DataBuffer = request.data;
    } else {
        header.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    }
}

bool PassThroughSucceeded(bool io_control_succeeded, const PassThroughRecord& record)
{
    // The status counts only if the call succeeded: after a failed call the zeroed field could
    // still read as GOOD.
    return io_control_succeeded && record.header.ScsiStatus == 0;
}

}  // namespace platform::windows
