#pragma once
// The control channel of a camera in simple mode. Every exchange moves the
// 256-byte ControlBlock to the camera with a vendor OUT request (0x55) and
// reads the camera's 256-byte answer back into the same block with an
// asynchronous vendor IN request. Every command is preceded by an
// authentication exchange with a password.
//
// All exchanges run on the USB thread, one at a time: the block and the
// completion flag exist once per process.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct libusb_context;
struct libusb_device_handle;

inline constexpr std::size_t kControlBlockSize = 256;
inline constexpr std::size_t kControlHeaderSize = 4;
// Largest payload of one command (block bytes 4 to 255).
inline constexpr std::size_t kMaxPayload = kControlBlockSize - kControlHeaderSize;

// Block layout: byte 0 marker 0xA1, bytes 1 and 3 the command's wire byte
// (command number + 0x10), byte 2 the answer's status, payload from byte 4.
inline constexpr std::size_t kBlockStatus = 2;
inline constexpr std::uint8_t kBlockMarker = 0xA1;
inline constexpr std::uint8_t kStatusFailure = 0x00;
inline constexpr std::uint8_t kStatusSuccess = 0x01;
// Byte of the authentication block that is set to 0x01 before the password
// is copied in.
inline constexpr std::size_t kAuthFlagByte = 15;

// Command numbers; the wire byte is the number + 0x10.
enum class CameraCommand : std::uint8_t {
    Authenticate = 2,
    GetBasicInfo = 7,
    SetBasicInfo = 8,
    SetClock = 12,
    SetMSDC = 19,
    GetMenuConfig = 22,
    SetMenuConfig = 23,
    ChangePassword = 24,
    Set_Led_Simple = 70,
};

constexpr std::uint8_t WireByte(CameraCommand command)
{
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(command) + 0x10);
}

// The block of the exchange in progress: the request before it is sent, the
// camera's answer afterwards.
extern std::array<std::uint8_t, kControlBlockSize> ControlBlock;

// The camera an exchange is with, the USB library context whose events
// complete its IN request (the USB thread's own) and how long that request
// may take.
struct ControlLink {
    libusb_device_handle* handle = nullptr;
    libusb_context* usb = nullptr;
    std::chrono::milliseconds in_timeout{2000};
};

// One exchange of the ControlBlock: writes the header of the command (bytes 0,
// 1 and 3; the caller has cleared the block and written the payload), sends
// it, then reads the answer into the block. The answer replaces the block only
// when the IN transfer completed; after a failure the block still holds the
// request, whose status byte is 0. Returns 0 when the answer's status byte is
// 0x01, -1 otherwise.
int TransferBlock(const ControlLink& link, CameraCommand command);

// What one authenticated command came to.
struct CommandOutcome {
    int result = 0;              // 1 success, 0 failure
    bool authenticated = false;  // it passed the authentication: the command pause is due
};

// One authenticated command without its pause: authenticates with
// `password`, then sends the command with `payload` at block byte 4. On
// status 0x01 the first answer.size() payload bytes of the answer are copied
// into `answer`.
//
// Result: 0 at once without a handle, for a payload or password over 252
// bytes (nothing sent) and when the authentication is not answered with 0x01
// (not authenticated); otherwise 0 when the camera answers the command with
// status 0x00 and 1 for any other status, in which case only 0x01 copies the
// answer. The caller owes the camera the command pause of the timing table
// after every authenticated command, whatever its outcome.
CommandOutcome ExchangeCommand(const ControlLink& link, std::string_view password, CameraCommand command,
                               std::span<const std::uint8_t> payload, std::span<std::uint8_t> answer);

