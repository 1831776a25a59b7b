// Filling of the Linux SG_IO header from a pass-through request.

#include <gtest/gtest.h>

#include "camera/MscCommands.h"
#include "platform/linux/SgIo.h"

namespace {

// Runs FillHeader over one request per data direction and then over one without data, and reads
// the header back field by field.
TEST(SgIoTest, HeaderCarriesCommandDirectionDataAndTimeLimit)
{
    MscBlock block{};
    struct Row {
        const std::array<std::uint8_t, 10>& cdb;
        bool data_in;
        int direction;
    };
    const Row rows[] = {{kMscSendCdb, false, SG_DXFER_TO_DEV}, {kMscReplyCdb, true, SG_DXFER_FROM_DEV}};
    for (const Row& row : rows) {
        platform::ScsiRequest request;
        std::copy(row.cdb.begin(), row.cdb.end(), request.cdb);
        request.cdb_length = 10;
        request.data_in = row.data_in;
        request.data = block.data();
        request.data_length = 512;
        request.timeout_seconds = 2;
        // Left uninitialised, so the zero expected of iovec_count further down has to come from
        // FillHeader itself.
        sg_io_hdr_t header;
        std::uint8_t sense[platform::sgio::kSenseSize];
        platform::sgio::FillHeader(header, request, sense);

        EXPECT_EQ(header.interface_id, 'S');
        EXPECT_EQ(header.cmdp, request.cdb);
        EXPECT_EQ(header.cmd_len, 10);
        EXPECT_EQ(header.dxfer_direction, row.direction);
        EXPECT_EQ(header.dxferp, block.data());
        EXPECT_EQ(header.dxfer_len, 512u);
        // The request counts seconds and the header milliseconds: 2 becomes 2000.
        EXPECT_EQ(header.timeout, 2000u);
        EXPECT_EQ(header.sbp, sense);
        EXPECT_EQ(header.mx_sb_len, platform::sgio::kSenseSize);
        EXPECT_EQ(header.iovec_count, 0);
    }

    // Only the command length is set. With no data described, the direction must be SG_DXFER_NONE
    // and the length 0.
    platform::ScsiRequest no_data;
    no_data.cdb_length = 6;
    sg_io_hdr_t header;
    std::uint8_t sense[platform::sgio::kSenseSize];
    platform::sgio::FillHeader(header, no_data, sense);
    EXPECT_EQ(header.dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(header.dxfer_len, 0u);
}

TEST(SgIoTest, SuccessNeedsKernelHostDriverAndDeviceToAgree)
{
    // In a zeroed header status, host_status and driver_status are all 0, the one combination here
    // that counts as success.
    sg_io_hdr_t ok{};
    EXPECT_TRUE(platform::sgio::Succeeded(ok));
    struct Row {
        const char* what;
        void (*spoil)(sg_io_hdr_t&);
    };
    // Each row spoils one of the three status fields and leaves the other two at 0, so overlooking
    // a field shows up under that row's name.
    const Row rows[] = {
        {"check condition", [](sg_io_hdr_t& h) { h.status = 0x02; h.info = SG_INFO_CHECK; }},
        {"host error", [](sg_io_hdr_t& h) { h.host_status = 0x03; h.info = SG_INFO_CHECK; }},
        {"driver error", [](sg_io_hdr_t& h) { h.driver_status = 0x08; h.info = SG_INFO_CHECK; }},
    };
    for (const Row& row : rows) {
        sg_io_hdr_t header{};
        row.spoil(header);
        EXPECT_FALSE(platform::sgio::Succeeded(header)) << row.what;
    }
}

}  // namespace
