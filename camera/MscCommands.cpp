/*
 * Sends a named command to the volume behind a drive letter and judges the answer. The exported
 * commands go through RunMscCommand, which opens the matching volumes, gives each to
 * SendMscCommand and closes it before the next, then rests once. SendMscCommand sends the block
 * and reads the reply into the same memory. The drive search shares ConnectVolumes but leaves the
 * volumes open for its caller.
 */
#include "camera/MscCommands.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <string_view>

#include "camera/Clock.h"
#include "camera/Timing.h"

namespace {

using Block = MscBlock;

constexpr std::size_t kMscParamSize = 16;

// The request keeps a bare pointer to `block`, so the block must outlive the pass-through call.
platform::ScsiRequest MakeRequest(const std::array<std::uint8_t, 10>& cdb, bool data_in, Block& block)
{
    platform::ScsiRequest request;
    std::copy(cdb.begin(), cdb.end(), request.cdb);
    request.cdb_length = static_cast<std::uint8_t>(cdb.size());
    request.data_in = data_in;
    request.data = block.data();
    request.data_length = static_cast<std::uint32_t>(block.size());
    request.timeout_seconds = static_cast<std::uint32_t>(Timing.scsi_timeout.count());
    return request;
}

// The block in memory of its own page.
struct alignas(4096) PageBlock {
    Block bytes{};
};

// The procedure the three commands share.
int RunMscCommand(std::string_view name, std::span<const std::uint8_t> params, int* result, char letter)
{
    // Stands in for a null `result`, so such a call returns 0 when no volume opens. With several
    // volumes the last answer wins.
    int unused = 0;
    int& out = result ? *result : unused;
    for (auto& volume : ConnectVolumes(letter)) {
        out = SendMscCommand(*volume, name, params);
        volume.reset();  // close before the next one
    }
    Pause(Timing.msc_closing_wait);
    return out;
}

}  // namespace

MscBlock MscCommandBlock(std::string_view name, std::span<const std::uint8_t> params)
{
    MscBlock block{};
    // "chk_psw" fills bytes 0 to 6. Even a name cut to 15 bytes leaves the status byte 15 at zero.
    std::memcpy(block.data(), name.data(), std::min(name.size(), kMscNameSize));
    // "reboot" passes an empty span, whose null data pointer must not reach memcpy.
    if (!params.empty())
        std::memcpy(block.data() + kMscParamOffset, params.data(), std::min(params.size(), kMscParamSize));
    return block;
}

int SendMscCommand(platform::VolumeHandle& volume, std::string_view name, std::span<const std::uint8_t> params)
{
    const auto page = std::make_unique<PageBlock>();
    Block& block = page->bytes;
    block = MscCommandBlock(name, params);
    platform::ScsiRequest send = MakeRequest(kMscSendCdb, false, block);
    if (!volume.ScsiPassThrough(send))
        return 0;
    block.fill(0);
    platform::ScsiRequest reply = MakeRequest(kMscReplyCdb, true, block);
    volume.ScsiPassThrough(reply);  // a failed reply leaves the block zeroed
    return block[kMscStatusByte] == kMscSuccess ? 1 : 0;
}

std::vector<std::unique_ptr<platform::VolumeHandle>> ConnectVolumes(char letter)
{
    std::vector<std::unique_ptr<platform::VolumeHandle>> volumes;
    platform::DeviceServices& devices = platform::Devices();
    for (const std::string& root : devices.LogicalDriveStrings()) {
        // Keeps a caller's array of kDriveSlots handles from overflowing.
        if (volumes.size() == kDriveSlots)
            break;
        if (root.empty() || root[0] != letter || devices.GetDriveType(root[0]) != platform::DriveType::Removable)
            continue;
        if (auto volume = devices.OpenVolume(letter))
            volumes.push_back(std::move(volume));
    }
    return volumes;
}

extern "C" {

int enum_and_connect_u_disk(void** handles, char letter)
{
    if (!handles)
        return 0;
    int count = 0;
    for (auto& volume : ConnectVolumes(letter)) {
        // A released system handle outlives its wrapper, which dies with the vector. Without one,
        // the wrapper itself is released to the caller.
        if (const std::optional<std::uintptr_t> system = volume->ReleaseSystemHandle())
            handles[count++] = reinterpret_cast<void*>(*system);
        else
            handles[count++] = volume.release();
    }
    return count;
}

int Init_Device_SCSI_ByDriveLetter(const char* password, int* result, char letter)
{
    std::size_t length = 0;
    // Reads at most 16 bytes: 15 characters and a terminator stop at length 15 and pass, while a
    // sixteenth character gives 16 and is refused.
    while (password && length <= kMscMaxPassword && password[length])
        ++length;
    if (!password || length > kMscMaxPassword) {
        if (result)
            *result = 0;
        return 0;
    }
    // The terminator comes from the zeroed block.
    return RunMscCommand("chk_psw", {reinterpret_cast<const std::uint8_t*>(password), length}, result, letter);
}

int Set_Led_SCSI_ByDriveLetter(unsigned char value, int* result, char letter)
{
    const std::uint8_t params[1] = {value};
    return RunMscCommand("set_led", params, result, letter);
}

int Reboot_SCSI_ByDriveLetter(int* result, char letter)
{
    return RunMscCommand("reboot", {}, result, letter);
}

}  // extern "C"
