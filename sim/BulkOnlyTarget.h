#pragma once
// The camera in MSC mode as the USB host sees it behind its two bulk
// endpoints: the Bulk-Only Transport (command block wrapper out, data, status
// wrapper in) around a small SCSI direct-access target on a disk image: the
// standard commands a kernel sends to a USB disk (INQUIRY, TEST UNIT READY,
// READ CAPACITY, MODE SENSE, READ(10), WRITE(10), ...) answered here; the
// camera's vendor requests handed to the world, which knows what they mean.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/UniqueFd.h"
#include "sim/Values.h"

namespace sim {

struct InquiryIdentity {
    std::string vendor;    // 8 characters
    std::string product;   // 16
    std::string revision;  // 4
    std::string serial;    // unit serial number page
};

// A request the disk does not know itself: ok and, for data in, its data.
struct VendorAnswer {
    bool ok = false;
    Bytes data;
};
using VendorRequest = std::function<VendorAnswer(const Bytes& cdb, bool data_in, std::uint32_t length,
                                                 const Bytes& out)>;

class BulkOnlyTarget {
public:
    // Serves the image opened for reading and writing; the disk starts at
    // byte 0 of the file and has its whole length in 512-byte blocks. With a
    // rate, the data of the disk's blocks leaves no faster than that many
    // bytes a second (the camera's flash, not the cable, is the limit).
    BulkOnlyTarget(UniqueFd image, InquiryIdentity identity, VendorRequest vendor,
                   long long bytes_per_second = 0);

    // Bytes the host sent to the bulk OUT endpoint.
    void Out(const std::uint8_t* data, std::size_t size);
    // The answer to an IN transfer of up to `max` bytes; empty optional while
    // the target has nothing to send (the host then waits).
    std::optional<Bytes> In(std::size_t max);
    // Bulk-Only Mass Storage Reset: the next transfer out is a new command.
    void Reset();

private:
    enum class Phase { Command, DataOut, DataIn, Status };
    struct Sense {
        std::uint8_t key = 0, asc = 0, ascq = 0;
    };

    void Command(const std::uint8_t* cbw);
    // Runs the command with the data the host sent (data out) and fills
    // data_in_ (data in); false for a failed command.
    bool Execute(const Bytes& out);
    bool Fail(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0);
    bool ReadBlocks(std::uint64_t lba, std::uint32_t count);
    bool WriteBlocks(std::uint64_t lba, std::uint32_t count, const Bytes& out);
    Bytes StatusWrapper() const;

    UniqueFd image_;
    InquiryIdentity identity_;
    VendorRequest vendor_;
    std::uint64_t blocks_ = 0;
    long long rate_ = 0;
    std::chrono::steady_clock::time_point next_read_{};  // when the next block data may leave
    bool block_data_ = false;                              // data in comes from the disk's blocks

    Phase phase_ = Phase::Command;
    std::uint32_t tag_ = 0;
    std::uint32_t expected_ = 0;  // dCBWDataTransferLength
    bool host_reads_ = false;
    Bytes cdb_;
    Bytes data_out_;
    Bytes data_in_;
    std::size_t data_in_sent_ = 0;
    std::uint32_t residue_ = 0;
    std::uint8_t status_ = 0;
    Sense sense_;
};

}  // namespace sim
