#pragma once
// Vendor commands of a camera in mass-storage mode, sent by drive letter as
// SCSI requests to the camera's volume: present the access password
// ("chk_psw"), set the indicator ("set_led"), restart into simple mode
// ("reboot").
//
// Every command is a pair of requests on one open volume: a send request that
// carries a 512-byte command block to the camera, then a reply request that
// reads a 512-byte block back. The command succeeded when byte 15 of the reply
// is '3'.
//
// The four functions have C linkage and are exported by name from the
// executable; they run on the system's services. Inside the product the
// collections send the same commands through an MscCommander bound to the
// services the engine handed them. Neither keeps state between calls; every
// call opens and closes its own volumes, so several threads may call them
// for different letters.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "camera/Services.h"
#include "platform/Devices.h"

#if defined(_WIN32)
#define TESRIN_EXPORT __declspec(dllexport)
#else
#define TESRIN_EXPORT __attribute__((visibility("default")))
#endif

// Command block: name at 0 (NUL-padded to 15 bytes), status at 15 (0 in the
// request, '3' in a successful reply), parameters from 16, zeros from 32.
inline constexpr std::size_t kMscBlockSize = 512;
inline constexpr std::size_t kMscNameSize = 15;
inline constexpr std::size_t kMscStatusByte = 15;
inline constexpr std::size_t kMscParamOffset = 16;
inline constexpr std::size_t kMscMaxPassword = 15;  // plus the terminator in the 16-byte area
inline constexpr std::uint8_t kMscSuccess = '3';

// Indicator values of Set_Led_SCSI_ByDriveLetter.
inline constexpr unsigned char kMscLedCollecting = '1';
inline constexpr unsigned char kMscLedCollected = '0';

// The caller's result variable, cleared for the next command: each call
// reports for itself, and a result left from an earlier call must not pass
// for the answer of a drive that has gone meanwhile.
inline int* Fresh(int& result)
{
    result = 0;
    return &result;
}

// Number of drive-letter slots of enum_and_connect_u_disk.
inline constexpr std::size_t kDriveSlots = 26;

// Send: vendor command with a 512-byte parameter list (bytes 7-8, big-endian).
inline constexpr std::array<std::uint8_t, 10> kMscSendCdb = {0x55, 0x02, 0, 0, 0, 0, 0, 0x02, 0, 0};
// Reply: READ BUFFER(10), mode 0, buffer 0, offset 0, allocation length 512.
inline constexpr std::array<std::uint8_t, 10> kMscReplyCdb = {0x3C, 0, 0, 0, 0, 0, 0, 0x02, 0, 0};

using MscBlock = std::array<std::uint8_t, kMscBlockSize>;

// The request block of a command: the name (cut to 15 bytes) at 0, the
// parameters (cut to 16 bytes) at 16, zeros elsewhere.
MscBlock MscCommandBlock(std::string_view name, std::span<const std::uint8_t> params);

// One command on one open volume: the send request, then the reply
// request, both moving the block through a page-aligned buffer (the SCSI
// adapter moves the data directly, and some demand aligned buffers). 1 when
// the camera answered '3', else 0.
// `timeout` is the device time limit of each request.
int SendMscCommand(platform::VolumeHandle& volume, std::string_view name, std::span<const std::uint8_t> params,
                   std::chrono::seconds timeout);

// Opens the volume of every removable drive whose letter is exactly `letter`
// (so a lower-case letter never matches), in the order the system lists its
// drives. A drive that cannot be opened is skipped. At most kDriveSlots.
std::vector<std::unique_ptr<platform::VolumeHandle>> ConnectVolumes(platform::DeviceServices& devices, char letter);

// The three commands by drive letter on the given services: the clock the
// closing wait is taken on, the table's time limits, the devices the volumes
// are found and opened on. Each does what the exported function of its name
// says below.
class MscCommander {
public:
    explicit MscCommander(Services services) : services_(std::move(services)) {}

    int InitDevice(const char* password, int* result, char letter) const;
    int SetLed(unsigned char value, int* result, char letter) const;
    int Reboot(int* result, char letter) const;

private:
    int Run(std::string_view name, std::span<const std::uint8_t> params, int* result, char letter) const;

    Services services_;
};

extern "C" {

// Drive search. `handles` has kDriveSlots slots, zeroed by the caller; every
// opened volume is stored from slot 0 upward and the caller owns it from
// then on: the system's handle of the volume where there is one (on Windows
// a volume HANDLE, closed with CloseHandle), otherwise (Linux, the device
// simulator) a platform::VolumeHandle* (deleting it closes the volume).
// Returns the number of volumes opened (0 or 1 in practice).
TESRIN_EXPORT int enum_and_connect_u_disk(void** handles, char letter);

// Presents the access password (NUL-terminated ASCII, at most 15 bytes).
// The three command functions write 1 (accepted) or 0 to *result for every
// volume they opened, wait the closing wait of the timing table whether or
// not a drive was found, and return *result; when no volume opened, *result
// keeps the caller's value. A password longer than 15 bytes (or none) is
// refused at once: *result becomes 0, nothing is opened or sent and there is
// no closing wait, since no camera was addressed.
TESRIN_EXPORT int Init_Device_SCSI_ByDriveLetter(const char* password, int* result, char letter);

// Sets the camera's indicator; `value` goes to byte 16 of the block.
TESRIN_EXPORT int Set_Led_SCSI_ByDriveLetter(unsigned char value, int* result, char letter);

// Makes the camera restart into simple mode.
TESRIN_EXPORT int Reboot_SCSI_ByDriveLetter(int* result, char letter);

}  // extern "C"
