/*
 * Turns a ScsiRequest into one blocking SG_IO call. PassThrough checks the request, has FillHeader
 * build the header on its own stack, hands it to the issue function and then lets Succeeded judge
 * the status fields that come back.
 */
#include "platform/linux/SgIo.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace platform::sgio {

void FillHeader(sg_io_hdr_t& header, ScsiRequest& request, std::uint8_t (&sense)[kSenseSize])
{
    std::memset(&header, 0, sizeof(header));
    std::memset(sense, 0, kSenseSize);
    header.interface_id = 'S';
    header.cmdp = request.cdb;
    header.cmd_len = request.cdb_length;
    // Either a zero length or a null buffer makes this a command without data; pointer and length
    // are then cleared to match the direction.
    if (request.data_length == 0 || request.data == nullptr)
        header.dxfer_direction = SG_DXFER_NONE;
    else
        header.dxfer_direction = request.data_in ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    header.dxferp = header.dxfer_direction == SG_DXFER_NONE ? nullptr : request.data;
    header.dxfer_len = header.dxfer_direction == SG_DXFER_NONE ? 0 : request.data_length;
    header.timeout = request.timeout_seconds * 1000u;
    header.sbp = sense;
    header.mx_sb_len = kSenseSize;
}

bool Succeeded(const sg_io_hdr_t& header)
{
    return (header.info & SG_INFO_OK_MASK) == SG_INFO_OK && header.status == 0 && header.host_status == 0 &&
           header.driver_status == 0;
}

int IssueIoctl(int fd, sg_io_hdr_t& header)
{
    int r;
    do {
        r = ::ioctl(fd, SG_IO, &header);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool PassThrough(int fd, ScsiRequest& request)
{
    return PassThrough(fd, request, IssueIoctl);
}

bool PassThrough(int fd, ScsiRequest& request, const Issue& issue)
{
    if (fd < 0 || request.cdb_length == 0 || request.cdb_length > sizeof(request.cdb))
        return false;
    if (request.data_length != 0 && request.data == nullptr)
        return false;
    sg_io_hdr_t header;
    std::uint8_t sense[kSenseSize];
    FillHeader(header, request, sense);
    // The call can return 0 although the command failed, for example with SCSI status 2 (check
    // condition), so the header is judged as well.
    return issue(fd, header) == 0 && Succeeded(header);
}

}  // namespace platform::sgio
