// Linked into msc_probe_fault.exe only, never into the application: the
// pass-through layer broken on purpose, to show that the Windows
// mass-storage scenario fails when the records it hands the system are
// wrong. Every call of the Windows device services to
// platform::windows::FillPassThrough goes through this seam (the linker's
// --wrap), which fills the record with the real function and then spoils it
// as TESRIN_PASSTHROUGH_FAULT says:
//   direction   - data in and data out swapped;
//   cdb-length  - the command block's length given as the header's whole
//                 field (16) instead of the request's (10).

#include <cstdlib>
#include <cstring>

#include "platform/windows/PassThrough.h"

using platform::ScsiRequest;
using platform::windows::PassThroughRecord;

extern "C" {
void __real__ZN8platform7windows15FillPassThroughERNS0_17PassThroughRecordERKNS_11ScsiRequestE(
    PassThroughRecord& record, const ScsiRequest& request);

void __wrap__ZN8platform7windows15FillPassThroughERNS0_17PassThroughRecordERKNS_11ScsiRequestE(
    PassThroughRecord& record, const ScsiRequest& request)
{
    __real__ZN8platform7windows15FillPassThroughERNS0_17PassThroughRecordERKNS_11ScsiRequestE(record, request);
    const char* fault = std::getenv("TESRIN_PASSTHROUGH_FAULT");
    if (fault && std::strcmp(fault, "direction") == 0) {
        if (record.header.DataIn == SCSI_IOCTL_DATA_IN)
            record.header.DataIn = SCSI_IOCTL_DATA_OUT;
        else if (record.header.DataIn == SCSI_IOCTL_DATA_OUT)
            record.header.DataIn = SCSI_IOCTL_DATA_IN;
    } else if (fault && std::strcmp(fault, "cdb-length") == 0) {
        record.header.CdbLength = sizeof(record.header.Cdb);
    } else {
        std::abort();  // this program is run only with a fault named
    }
}
}
