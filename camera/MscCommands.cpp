#include "camera/MscCommands.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <string_view>


namespace {

using Block = MscBlock;

constexpr std::size_t kMscParamSize = 16;

platform::ScsiRequest MakeRequest(const std::array<std::uint8_t, 10>& cdb, bool data_in, Block& block,
                                  std::chrono::seconds timeout)
{
    platform::ScsiRequest request;
    std::copy(cdb.begin(), cdb.end(), request.cdb);
    request.cdb_length = static_cast<std::uint8_t>(cdb.size());
    request.data_in = data_in;
    request.data = block.data();
    request.data_length = static_cast<std::uint32_t>(block.size());
    request.timeout_seconds = static_cast<std::uint32_t>(timeout.count());
    return request;
}

// The block in memory of its own page.
struct alignas(4096) PageBlock {
    Block bytes{};
};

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

int SendMscCommand(platform::VolumeHandle& volume, std::string_view name, std::span<const std::uint8_t> params,
                   std::chrono::seconds timeout)
{
    const auto page = std::make_unique<PageBlock>();
    Block& block = page->bytes;
    block = MscCommandBlock(name, params);
    platform::ScsiRequest send = MakeRequest(kMscSendCdb, false, block, timeout);
    if (!volume.ScsiPassThrough(send))
        return 0;
    block.fill(0);
    platform::ScsiRequest reply = MakeRequest(kMscReplyCdb, true, block, timeout);
    volume.ScsiPassThrough(reply);  // a failed reply leaves the block zeroed
    return block[kMscStatusByte] == kMscSuccess ? 1 : 0;
}

std::vector<std::unique_ptr<platform::VolumeHandle>> ConnectVolumes(platform::DeviceServices& devices, char letter)
{
    std::vector<std::unique_ptr<platform::VolumeHandle>> volumes;
    for (const std::string& root : devices.LogicalDriveStrings()) {
        if (volumes.size() == kDriveSlots)
            break;
        if (root.empty() || root[0] != letter || devices.GetDriveType(root[0]) != platform::DriveType::Removable)
            continue;
        if (auto volume = devices.OpenVolume(letter))
            volumes.push_back(std::move(volume));
    }
    return volumes;
}

// The procedure the three commands share.
int MscCommander::Run(std::string_view name, std::span<const std::uint8_t> params, int* result, char letter) const
{
    int unused = 0;
    int& out = result ? *result : unused;
    for (auto& volume : ConnectVolumes(services_.devices, letter)) {
        out = SendMscCommand(*volume, name, params, services_.timing.scsi_timeout);
        volume.reset();  // close before the next one
    }
    services_.clock.Wait(services_.timing.msc_closing_wait);
    return out;
}

int MscCommander::InitDevice(const char* password, int* result, char letter) const
{
    std::size_t length = 0;
    while (password && length <= kMscMaxPassword && password[length])
        ++length;
    if (!password || length > kMscMaxPassword) {
        if (result)
            *result = 0;
        return 0;
    }
    // The terminator comes from the zeroed block.
    return Run("chk_psw", {reinterpret_cast<const std::uint8_t*>(password), length}, result, letter);
}

int MscCommander::SetLed(unsigned char value, int* result, char letter) const
{
    const std::uint8_t params[1] = {value};
    return Run("set_led", params, result, letter);
}

int MscCommander::Reboot(int* result, char letter) const
{
    return Run("reboot", {}, result, letter);
}

extern "C" {

int enum_and_connect_u_disk(void** handles, char letter)
{
    if (!handles)
        return 0;
    int count = 0;
    for (auto& volume : ConnectVolumes(platform::Devices(), letter)) {
        if (const std::optional<std::uintptr_t> system = volume->ReleaseSystemHandle())
            handles[count++] = reinterpret_cast<void*>(*system);
        else
            handles[count++] = volume.release();
    }
    return count;
}

int Init_Device_SCSI_ByDriveLetter(const char* password, int* result, char letter)
{
    return MscCommander(SystemServices()).InitDevice(password, result, letter);
}

int Set_Led_SCSI_ByDriveLetter(unsigned char value, int* result, char letter)
{
    return MscCommander(SystemServices()).SetLed(value, result, letter);
}

int Reboot_SCSI_ByDriveLetter(int* result, char letter)
{
    return MscCommander(SystemServices()).Reboot(result, letter);
}

}  // extern "C"
