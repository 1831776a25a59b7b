// The Windows build's mass-storage side against a camera in mass-storage
// mode, run under Wine inside the kernel rig's machine
// (tests/kernel/windows/guest.sh): the drive services on the camera's drive
// letter, then the vendor commands of camera/MscCommands.cpp through the
// Windows device services and their SCSI pass-through, as the application
// calls them.
//
//   msc_probe.exe LETTER PASSWORD CAMERA_ID
//
// Prints one line per fact and per case ("ok ..." or "FAILED ..."); exits 1
// when a case failed. The camera's own account of what reached it (the
// command blocks as its SCSI target received them) is checked on the host
// from the simulator's log, and the camera leaving the bus after "reboot" by
// the machine's script.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera/MscCommands.h"
#include "platform/Devices.h"
#include "platform/windows/Win32.h"

namespace {

int failures = 0;

void Expect(bool good, const std::string& what)
{
    std::printf("%s %s\n", good ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!good)
        ++failures;
}

const char* TypeName(platform::DriveType type)
{
    switch (type) {
    case platform::DriveType::NoRootDir:
        return "no-root-dir";
    case platform::DriveType::Removable:
        return "removable";
    case platform::DriveType::Fixed:
        return "fixed";
    case platform::DriveType::Remote:
        return "remote";
    case platform::DriveType::CdRom:
        return "cdrom";
    case platform::DriveType::RamDisk:
        return "ramdisk";
    default:
        return "unknown";
    }
}

std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// The drive services on the camera's letter, through the product's device
// services where it has them (GetVolumeInformationW it does not use).
void DriveServices(char letter, const std::string& camera_id)
{
    platform::DeviceServices& devices = platform::Devices();
    const std::string root = std::string(1, letter) + ":\\";

    const std::uint32_t mask = devices.LogicalDrives();
    std::printf("fact GetLogicalDrives 0x%08x\n", static_cast<unsigned>(mask));
    Expect((mask >> (letter - 'A')) & 1u, "GetLogicalDrives has " + std::string(1, letter) + ":");

    std::string roots;
    bool listed = false;
    for (const std::string& r : devices.LogicalDriveStrings()) {
        roots += r + " ";
        listed = listed || r == root;
    }
    std::printf("fact GetLogicalDriveStringsW %s\n", roots.c_str());
    Expect(listed, "GetLogicalDriveStringsW lists " + root);

    const platform::DriveType type = devices.GetDriveType(letter);
    Expect(type == platform::DriveType::Removable, std::string("GetDriveTypeW ") + root + " " + TypeName(type));

    const auto device = devices.DeviceBehindDrive(letter);
    Expect(device && !device->empty(), "QueryDosDeviceW " + std::string(1, letter) + ": " + device.value_or("(none)"));

    wchar_t label[MAX_PATH + 1] = {};
    wchar_t file_system[MAX_PATH + 1] = {};
    DWORD serial = 0, longest = 0, flags = 0;
    const std::wstring wroot = {static_cast<wchar_t>(letter), L':', L'\\'};
    const bool read = GetVolumeInformationW(wroot.c_str(), label, MAX_PATH + 1, &serial, &longest, &flags,
                                            file_system, MAX_PATH + 1) != 0;
    char serial_text[16];
    std::snprintf(serial_text, sizeof serial_text, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFF));
    Expect(read && Narrow(label) == "CAMERA" && Narrow(file_system).rfind("FAT", 0) == 0 && serial != 0,
           "GetVolumeInformationW " + root + " label=" + Narrow(label) + " fs=" + Narrow(file_system) +
               " serial=" + serial_text);

    // The camera's identity file through the letter, as a collection reads it.
    const auto disks = devices.ListDisks();
    std::printf("fact SetupDi volumes listed: %zu\n", disks ? disks->size() : 0);
    std::ifstream id(*devices.DriveRoot(letter) / "ID.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(id)), std::istreambuf_iterator<char>());
    Expect(text.rfind(camera_id, 0) == 0, root + "ID.txt starts with " + camera_id);
}

// The drive search: one volume handle for the letter, none for a lower-case
// letter or a letter without a drive.
void DriveSearch(char letter, char absent)
{
    struct Case {
        char letter;
        int handles;
    };
    const Case cases[] = {{letter, 1}, {static_cast<char>(letter - 'A' + 'a'), 0}, {absent, 0}};
    for (const Case& c : cases) {
        void* handles[kDriveSlots] = {};
        const int count = enum_and_connect_u_disk(handles, c.letter);
        for (int i = 0; i < count; ++i)
            CloseHandle(static_cast<HANDLE>(handles[i]));
        Expect(count == c.handles, "enum_and_connect_u_disk " + std::string(1, c.letter) + " gives " +
                                       std::to_string(count) + " handle(s), expected " + std::to_string(c.handles));
    }
}

// The vendor commands in the order the camera's answers depend on: a command
// before the password is refused, a wrong password is refused, the right one
// admits the indicator and the restart.
void Commands(char letter, char absent, const std::string& password)
{
    enum Kind { Password, Led, Reboot };
    struct Case {
        const char* what;
        Kind kind;
        std::string password;
        unsigned char led;
        char letter;
        int expected;  // the function's result; -7 = the caller's value kept (no volume)
    };
    const std::string too_long(kMscMaxPassword + 1, 'x');
    const std::vector<Case> cases = {
        {"set_led before the password", Led, "", kMscLedCollecting, letter, 0},
        {"chk_psw with a wrong password", Password, password + "x", 0, letter, 0},
        {"chk_psw with a password too long (nothing sent)", Password, too_long, 0, letter, 0},
        {"chk_psw on a letter without a drive (nothing sent)", Password, password, 0, absent, -7},
        {"chk_psw", Password, password, 0, letter, 1},
        {"set_led '1'", Led, "", kMscLedCollecting, letter, 1},
        {"set_led '0'", Led, "", kMscLedCollected, letter, 1},
        {"reboot", Reboot, "", 0, letter, 1},
    };
    for (const Case& c : cases) {
        int result = -7;
        int returned = 0;
        switch (c.kind) {
        case Password:
            returned = Init_Device_SCSI_ByDriveLetter(c.password.c_str(), &result, c.letter);
            break;
        case Led:
            returned = Set_Led_SCSI_ByDriveLetter(c.led, &result, c.letter);
            break;
        case Reboot:
            returned = Reboot_SCSI_ByDriveLetter(&result, c.letter);
            break;
        }
        Expect(returned == c.expected && result == c.expected,
               std::string(c.what) + ": " + std::to_string(returned) + ", expected " + std::to_string(c.expected));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || argv[1][0] < 'D' || argv[1][0] > 'Y') {
        std::fprintf(stderr, "usage: msc_probe LETTER PASSWORD CAMERA_ID\n");
        return 2;
    }
    const char letter = argv[1][0];
    // A letter no drive has: the one after the camera's (Z: is Wine's root).
    const char absent = static_cast<char>(letter + 1);
    if ((platform::Devices().LogicalDrives() >> (absent - 'A')) & 1u) {
        std::fprintf(stderr, "msc_probe: %c: is in use\n", absent);
        return 2;
    }
    DriveServices(letter, argv[3]);
    DriveSearch(letter, absent);
    Commands(letter, absent, argv[2]);
    std::printf("%s\n", failures ? "msc_probe: FAILED" : "msc_probe: passed");
    return failures ? 1 : 0;
}
