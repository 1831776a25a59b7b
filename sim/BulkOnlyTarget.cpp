/*
 * Runs one command at a time through the phases Command, DataOut, DataIn and Status, driven by the
 * host's transfers. Out accepts a command wrapper and hands it to Command, which runs Execute at
 * once or, when the host announced data to send, lets Out gather that data first. Execute leaves
 * its answer in data_in_ and its failure reason in sense_. In then hands out the data in pieces
 * and ends with the status wrapper, which opens the target for the next command. The class takes
 * no lock, so calls must not overlap.
 */
#include "sim/BulkOnlyTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr std::uint32_t kBlock = 512;
constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr std::size_t kCbwSize = 31;

// Sense keys and additional sense codes used here.
constexpr std::uint8_t kIllegalRequest = 0x05, kMediumError = 0x03;
constexpr std::uint8_t kInvalidOpcode = 0x20, kLbaOutOfRange = 0x21, kInvalidField = 0x24;
constexpr std::uint8_t kUnrecoveredRead = 0x11, kWriteError = 0x0C;

std::uint32_t Le32(const std::uint8_t* p)
{
    // The top byte is cast before the shift because p[3] is promoted to int, where a byte of 0x80
    // or more would shift into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t Be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
std::uint16_t Be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
void PutBe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Fixed-width text padded with blanks and without a terminating zero: "AB" in a width of 4 becomes
// "AB" and two spaces, and longer text is cut.
void PutText(std::uint8_t* p, const std::string& text, std::size_t width)
{
    std::memset(p, ' ', width);
    std::memcpy(p, text.data(), std::min(width, text.size()));
}

}  // namespace

BulkOnlyTarget::BulkOnlyTarget(UniqueFd image, InquiryIdentity identity, VendorRequest vendor,
                               long long bytes_per_second)
    : image_(std::move(image)), identity_(std::move(identity)), vendor_(std::move(vendor)), rate_(bytes_per_second)
{
    // When fstat fails, blocks_ stays 0 and a read or write of one block or more is out of range.
    // A partial last block is not counted: 1,000,000 bytes give 1953 blocks, leaving 64 bytes out
    // of reach.
    struct stat st {};
    if (::fstat(image_.get(), &st) == 0)
        blocks_ = static_cast<std::uint64_t>(st.st_size) / kBlock;
}

// Abandons the current command without a status wrapper. sense_ survives, so the host can still
// ask why an earlier command failed.
void BulkOnlyTarget::Reset()
{
    phase_ = Phase::Command;
    data_out_.clear();
    data_in_.clear();
}

void BulkOnlyTarget::Out(const std::uint8_t* data, std::size_t size)
{
    if (phase_ == Phase::Command) {
        if (size == kCbwSize && Le32(data) == kCbwSignature)
            Command(data);
        return;  // anything else is no command: ignored
    }
    if (phase_ != Phase::DataOut)
        return;
    // This cannot wrap around: the phase is DataOut only while fewer than expected_ bytes are
    // held. Bytes beyond the announced length are dropped.
    const std::size_t take = std::min<std::size_t>(size, expected_ - data_out_.size());
    data_out_.insert(data_out_.end(), data, data + take);
    if (data_out_.size() < expected_)
        return;
    // The residue is 0 whether or not the command succeeds, since the full announced length was
    // taken from the host.
    status_ = Execute(data_out_) ? 0 : 1;
    residue_ = 0;
    data_out_.clear();
    phase_ = Phase::Status;
}

std::optional<Bytes> BulkOnlyTarget::In(std::size_t max)
{
    if (phase_ == Phase::DataIn) {
        // Less data than the host asked for ends with a short packet.
        const std::size_t n = std::min(max, data_in_.size() - data_in_sent_);
        // The delay is charged after a chunk leaves: 65536 bytes at 20,000,000 bytes a second hold
        // the next one back for 3276 microseconds. next_read_ is kept between commands, so
        // splitting a read into many small ones does not get round the rate.
        if (block_data_ && rate_ > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now < next_read_)
                return std::nullopt;
            next_read_ = now + std::chrono::microseconds(static_cast<long long>(n) * 1000000 / rate_);
        }
        Bytes chunk(data_in_.begin() + static_cast<long>(data_in_sent_),
                    data_in_.begin() + static_cast<long>(data_in_sent_ + n));
        data_in_sent_ += n;
        // With an empty data_in_ this holds at once, so the host gets one empty packet and then
        // the status.
        if (data_in_sent_ == data_in_.size())
            phase_ = Phase::Status;
        return chunk;
    }
    if (phase_ == Phase::Status) {
        phase_ = Phase::Command;
        return StatusWrapper();
    }
    return std::nullopt;
}

// Starts a command from a wrapper that Out has already checked for size and signature. Leaves the
// phase at DataOut, DataIn or Status.
void BulkOnlyTarget::Command(const std::uint8_t* cbw)
{
    tag_ = Le32(cbw + 4);
    expected_ = Le32(cbw + 8);
    host_reads_ = (cbw[12] & 0x80) != 0;
    // The command block starts at byte 15, so the limit of 16 keeps the copy within the 31 bytes
    // of the wrapper.
    const std::uint8_t length = std::min<std::uint8_t>(cbw[14] & 0x1F, 16);
    cdb_.assign(cbw + 15, cbw + 15 + length);
    data_in_.clear();
    data_in_sent_ = 0;
    data_out_.clear();
    block_data_ = !cdb_.empty() && cdb_[0] == 0x28;
    if (cdb_.empty()) {
        status_ = Fail(kIllegalRequest, kInvalidField) ? 0 : 1;
    } else if (expected_ > 0 && !host_reads_) {
        phase_ = Phase::DataOut;  // the command runs once its data is in
        return;
    } else {
        status_ = Execute({}) ? 0 : 1;
    }
    if (host_reads_ && expected_ > 0) {
        // An answer is cut to what the host asked for, and a shorter one is reported as residue:
        // 36 bytes for a request of 255 leave 219. A failed command has no data, so its residue is
        // the whole length.
        if (data_in_.size() > expected_)
            data_in_.resize(expected_);
        residue_ = expected_ - static_cast<std::uint32_t>(data_in_.size());
        // Nothing to send: one empty packet ends the data stage.
        phase_ = Phase::DataIn;
        return;
    }
    residue_ = expected_;
    phase_ = Phase::Status;
}

// Records why the command failed, for a later REQUEST SENSE, and drops data already prepared. The
// result is false so that callers can return it directly.
bool BulkOnlyTarget::Fail(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    sense_ = {key, asc, ascq};
    data_in_.clear();
    return false;
}

// Needs a command block of at least one byte, which Command ensures before it runs this or enters
// DataOut.
bool BulkOnlyTarget::Execute(const Bytes& out)
{
    const std::uint8_t* c = cdb_.data();
    const std::size_t n = cdb_.size();
    const std::uint8_t opcode = c[0];
    // REQUEST SENSE must still see the previous command's failure; other commands start with a
    // clean slate.
    if (opcode != 0x03)
        sense_ = {};
    switch (opcode) {
    case 0x00:  // TEST UNIT READY
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
    case 0x1B:  // START STOP UNIT
    case 0x2F:  // VERIFY(10)
        return true;
    case 0x35:  // SYNCHRONIZE CACHE(10)
        return ::fdatasync(image_.get()) == 0 || Fail(kMediumError, kWriteError);
    case 0x03: {  // REQUEST SENSE
        data_in_.assign(18, 0);
        data_in_[0] = 0x70;
        data_in_[2] = sense_.key;
        // Bytes that follow byte 7: 18 - 8 = 10.
        data_in_[7] = 10;
        data_in_[12] = sense_.asc;
        data_in_[13] = sense_.ascq;
        sense_ = {};
        return true;
    }
    case 0x12: {  // INQUIRY
        if (n < 6)
            return Fail(kIllegalRequest, kInvalidField);
        if (c[1] & 0x01) {  // vital product data
            if (c[2] == 0x00) {
                // The list of supported pages: two entries, 0x00 (this list) and 0x80 (the serial
                // number).
                data_in_ = {0x00, 0x00, 0x00, 0x02, 0x00, 0x80};
                return true;
            }
            if (c[2] == 0x80) {
                data_in_ = {0x00, 0x80, 0x00, static_cast<std::uint8_t>(identity_.serial.size())};
                data_in_.insert(data_in_.end(), identity_.serial.begin(), identity_.serial.end());
                return true;
            }
            return Fail(kIllegalRequest, kInvalidField);
        }
        data_in_.assign(36, 0);
        data_in_[1] = 0x80;  // removable medium
        data_in_[2] = 0x02;
        data_in_[3] = 0x02;
        // Bytes that follow byte 4: 36 - 5 = 31.
        data_in_[4] = 31;
        PutText(&data_in_[8], identity_.vendor, 8);
        PutText(&data_in_[16], identity_.product, 16);
        PutText(&data_in_[32], identity_.revision, 4);
        return true;
    }
    case 0x25: {  // READ CAPACITY(10)
        data_in_.assign(8, 0);
        // The answer is the last block's address, not the count: 1953 blocks give 1952. An address
        // too large for 32 bits is reported as 0xFFFFFFFF, which tells the host to use READ
        // CAPACITY(16).
        PutBe32(&data_in_[0], static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks_ - 1, 0xFFFFFFFF)));
        PutBe32(&data_in_[4], kBlock);
        return true;
    }
    case 0x9E: {  // SERVICE ACTION IN: READ CAPACITY(16)
        if (n < 16 || (c[1] & 0x1F) != 0x10)
            return Fail(kIllegalRequest, kInvalidOpcode);
        data_in_.assign(32, 0);
        PutBe32(&data_in_[0], static_cast<std::uint32_t>((blocks_ - 1) >> 32));
        PutBe32(&data_in_[4], static_cast<std::uint32_t>(blocks_ - 1));
        PutBe32(&data_in_[8], kBlock);
        return true;
    }
    case 0x1A:  // MODE SENSE(6): a header, no pages; not write protected
        // The first byte counts the three that follow it; the ten-byte form below counts six after
        // its two-byte length.
        data_in_ = {0x03, 0x00, 0x00, 0x00};
        return true;
    case 0x5A:  // MODE SENSE(10)
        data_in_ = {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        return true;
    case 0x28:  // READ(10)
        if (n < 10)
            return Fail(kIllegalRequest, kInvalidField);
        return ReadBlocks(Be32(c + 2), Be16(c + 7));
    case 0x2A:  // WRITE(10)
        if (n < 10)
            return Fail(kIllegalRequest, kInvalidField);
        return WriteBlocks(Be32(c + 2), Be16(c + 7), out);
    case 0x55:  // the camera's vendor requests
    case 0x3C: {
        if (!vendor_)
            return Fail(kIllegalRequest, kInvalidOpcode);
        VendorAnswer answer = vendor_(cdb_, host_reads_, expected_, out);
        if (!answer.ok)
            return Fail(kIllegalRequest, kInvalidField);
        // May be longer than the host asked for; Command cuts it to expected_.
        data_in_ = std::move(answer.data);
        return true;
    }
    default:
        return Fail(kIllegalRequest, kInvalidOpcode);
    }
}

bool BulkOnlyTarget::ReadBlocks(std::uint64_t lba, std::uint32_t count)
{
    // The sum is made in 64 bits, so a 32-bit address near its maximum plus the count cannot wrap
    // past the check.
    if (lba + count > blocks_)
        return Fail(kIllegalRequest, kLbaOutOfRange);
    data_in_.assign(static_cast<std::size_t>(count) * kBlock, 0);
    std::size_t done = 0;
    while (done < data_in_.size()) {
        // pread may return less than asked, so the loop goes on from where it stopped. A result of
        // 0 means the file ended early and fails the command.
        const ssize_t r = ::pread(image_.get(), data_in_.data() + done, data_in_.size() - done,
                                  static_cast<off_t>(lba * kBlock + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return Fail(kMediumError, kUnrecoveredRead);
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool BulkOnlyTarget::WriteBlocks(std::uint64_t lba, std::uint32_t count, const Bytes& out)
{
    if (lba + count > blocks_)
        return Fail(kIllegalRequest, kLbaOutOfRange);
    // Writes the smaller of what the host sent and what the command names, so a short data stage
    // never reads past the end of out.
    const std::size_t size = std::min<std::size_t>(out.size(), static_cast<std::size_t>(count) * kBlock);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w =
            ::pwrite(image_.get(), out.data() + done, size - done, static_cast<off_t>(lba * kBlock + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return Fail(kMediumError, kWriteError);
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Repeats the command's tag so that the host can match the status to its request; byte 12 is 0 for
// success and 1 for failure.
Bytes BulkOnlyTarget::StatusWrapper() const
{
    Bytes csw(13, 0);
    PutLe32(&csw[0], kCswSignature);
    PutLe32(&csw[4], tag_);
    PutLe32(&csw[8], residue_);
    csw[12] = status_;
    return csw;
}

}  // namespace sim
