#include "camera/ControlChannel.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include <libusb.h>
#include <wx/log.h>


std::array<std::uint8_t, kControlBlockSize> ControlBlock{};

namespace {

constexpr std::uint8_t kVendorOut = 0x40;  // vendor, host to device, recipient device
constexpr std::uint8_t kVendorRequest = 0x55;
constexpr std::uint16_t kRequestValue = 0x0200;
constexpr std::uint16_t kRequestIndex = 0x0000;
// Setup packet of the IN request: vendor, device to host, recipient device;
// request 0x55, value 0x0200, index 0, length 256 (little-endian).
constexpr std::uint8_t kInSetup[LIBUSB_CONTROL_SETUP_SIZE] = {0xC0, 0x55, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
// Consecutive event-handling failures tolerated while waiting for a
// cancelled transfer to come back.
constexpr int kCancelWaitErrors = 3;

// Set by the completion callback of the IN transfer being waited for.
std::atomic<bool> completed{false};
// Each IN transfer carries a serial number (never 0) as its user data. Only
// the transfer whose serial is in `waited` may set the completion flag, and
// only the one in `answering` may copy its answer into the block, so a
// callback of an abandoned transfer can never touch a later exchange.
std::atomic<std::uintptr_t> waited{0};
std::atomic<std::uintptr_t> answering{0};
std::uintptr_t last_serial = 0;

void LIBUSB_CALL OnInComplete(libusb_transfer* transfer)
{
    const auto serial = reinterpret_cast<std::uintptr_t>(transfer->user_data);
    // The whole data area is copied; a short answer leaves the rest of the
    // zero-initialised buffer as zeros.
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED && serial == answering.load())
        std::memcpy(ControlBlock.data(), transfer->buffer + LIBUSB_CONTROL_SETUP_SIZE, kControlBlockSize);
    delete[] transfer->buffer;
    libusb_free_transfer(transfer);
    if (serial == waited.load())
        completed.store(true);
}

// After an event-handling failure: the transfer is still pending. Stops it
// and keeps handling events until its callback has run; if events cannot be
// handled any more, or the callback does not come within the IN time limit,
// the transfer is abandoned (its callback, whenever it comes, only releases
// it).
void CancelPending(const ControlLink& link, libusb_transfer* transfer)
{
    answering.store(0);
    if (!completed.load() && libusb_cancel_transfer(transfer) == 0) {
        const auto give_up = std::chrono::steady_clock::now() + link.in_timeout;
        int errors = 0;
        while (!completed.load() && errors < kCancelWaitErrors && std::chrono::steady_clock::now() < give_up) {
            if (libusb_handle_events(link.usb) < 0)
                ++errors;
            else
                errors = 0;
        }
    }
    // A transfer that could not be cancelled has finished already; its
    // callback runs during a later event handling and is ignored.
    waited.store(0);
    completed.store(true);
}

// Reads the camera's answer into the block with the asynchronous IN request.
void ReceiveAnswer(const ControlLink& link)
{
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return;
    auto* buffer = new (std::nothrow) std::uint8_t[LIBUSB_CONTROL_SETUP_SIZE + kControlBlockSize]{};
    if (!buffer) {
        libusb_free_transfer(transfer);
        return;
    }
    std::memcpy(buffer, kInSetup, sizeof(kInSetup));
    if (++last_serial == 0)
        ++last_serial;
    const std::uintptr_t serial = last_serial;
    libusb_fill_control_transfer(transfer, link.handle, buffer, OnInComplete, reinterpret_cast<void*>(serial),
                                 static_cast<unsigned int>(link.in_timeout.count()));
    completed.store(false);
    waited.store(serial);
    answering.store(serial);
    if (libusb_submit_transfer(transfer) < 0) {
        waited.store(0);
        answering.store(0);
        delete[] buffer;
        libusb_free_transfer(transfer);
        return;
    }
    while (!completed.load()) {
        const int r = libusb_handle_events(link.usb);
        if (r < 0) {
            std::fprintf(stderr, "event error %d\n", r);
            wxLogMessage("event error %d", r);  // the operator's log hears of it too
            CancelPending(link, transfer);
            break;
        }
    }
    waited.store(0);
    answering.store(0);
}

}  // namespace

int TransferBlock(const ControlLink& link, CameraCommand command)
{
    ControlBlock[0] = kBlockMarker;
    ControlBlock[1] = WireByte(command);
    ControlBlock[3] = WireByte(command);
    const int sent = libusb_control_transfer(link.handle, kVendorOut, kVendorRequest, kRequestValue, kRequestIndex,
                                             ControlBlock.data(), static_cast<std::uint16_t>(kControlBlockSize), 0);
    if (sent < 0)
        return -1;
    ReceiveAnswer(link);
    return ControlBlock[kBlockStatus] == kStatusSuccess ? 0 : -1;
}

CommandOutcome ExchangeCommand(const ControlLink& link, std::string_view password, CameraCommand command,
                               std::span<const std::uint8_t> payload, std::span<std::uint8_t> answer)
{
    CommandOutcome outcome;
    if (!link.handle || password.size() > kMaxPayload || payload.size() > kMaxPayload || answer.size() > kMaxPayload)
        return outcome;

    ControlBlock.fill(0);
    ControlBlock[kAuthFlagByte] = 0x01;
    std::memcpy(ControlBlock.data() + kControlHeaderSize, password.data(), password.size());
    TransferBlock(link, CameraCommand::Authenticate);
    if (ControlBlock[kBlockStatus] != kStatusSuccess)
        return outcome;

    outcome.authenticated = true;
    outcome.result = 1;
    ControlBlock.fill(0);
    if (!payload.empty())
        std::memcpy(ControlBlock.data() + kControlHeaderSize, payload.data(), payload.size());
    TransferBlock(link, command);
    const std::uint8_t status = ControlBlock[kBlockStatus];
    if (status == kStatusFailure)
        outcome.result = 0;
    else if (status == kStatusSuccess && !answer.empty())
        std::memcpy(answer.data(), ControlBlock.data() + kControlHeaderSize, answer.size());
    return outcome;
}
