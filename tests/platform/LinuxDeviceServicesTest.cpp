// The Linux device services against a fixture machine: a fake sysfs with
// real symbolic links, a mountinfo file and a /dev folder of plain files.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Devices.h"
#include "platform/linux/LinuxDeviceServices.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using platform::DriveType;

namespace {

// Sixteen characters fill the SCSI product field, so unlike the stick's model it has no padding to
// trim.
constexpr const char* kCameraModel = "A9 DSC EVK Platf";

// Machine::Add turns each row into files and links. Where `usb` is set it must be an ancestor of
// `device`, because the USB parent is found by going up from the disk, and its last component must
// have the form bus-ports, such as 1-1.2.
struct FixtureDisk {
    const char* name;
    const char* device;     // below sys/devices: the SCSI device of the disk
    const char* usb;        // below sys/devices: its USB device, or null
    // Left null for the SATA disk; Add reads them only when `usb` is set, since a string cannot be
    // built from null.
    const char* usb_ids[2]; // idVendor, idProduct
    const char* inquiry[3]; // vendor, model, rev as sysfs shows them (padded)
    const char* removable;
    // Partition p gets this number plus p: sdb has 16, so sdb1 is 8:17, the number its line in
    // kMountInfo carries.
    int major_minor;        // minor of the whole disk (major 8)
    // Zero means that the file system lies directly on the disk, as on sdc, which is mounted as
    // 8:32.
    int partitions;
};

// The machine: a SATA system disk, two mounted cameras (one partitioned, one
// not), a mounted USB stick, two cameras nobody has mounted, an unmounted
// USB stick and a loop device.
const FixtureDisk kDisks[] = {
    {"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", nullptr, {},
     {"ATA     ", "Samsung SSD 860 ", "4B6Q"}, "0", 0, 2},
    {"sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1.1/1-1.1:1.0/host6/target6:0:0/6:0:0:0",
     "pci0000:00/0000:00:14.0/usb1/1-1/1-1.1", {"2588", "f600"}, {"Ambarell", kCameraModel, "1000"}, "1", 16, 1},
    {"sdc", "pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/host7/target7:0:0/7:0:0:0",
     "pci0000:00/0000:00:14.0/usb1/1-1/1-1.2", {"2588", "F600"}, {"Ambarell", kCameraModel, "1000"}, "1", 32, 0},
    {"sdd", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host8/target8:0:0/8:0:0:0",
     "pci0000:00/0000:00:14.0/usb1/1-2", {"0781", "5567"}, {"SanDisk ", "Cruzer Blade    ", "1.00"}, "0", 48, 1},
    {"sde", "pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0/host9/target9:0:0/9:0:0:0",
     "pci0000:00/0000:00:14.0/usb1/1-1/1-1.3", {"2588", "f600"}, {"Ambarell", kCameraModel, "1000"}, "1", 64, 1},
    {"sdf", "pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/host10/target10:0:0/10:0:0:0",
     "pci0000:00/0000:00:14.0/usb1/1-1/1-1.4", {"2588", "f600"}, {"Ambarell", kCameraModel, "1000"}, "1", 80, 0},
    {"sdg", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host11/target11:0:0/11:0:0:0",
     "pci0000:00/0000:00:14.0/usb1/1-3", {"0781", "5567"}, {"SanDisk ", "Cruzer Blade    ", "1.00"}, "1", 96, 0},
};

// The third field ties a mount to a block device of the fixture. Four lines must not earn a
// letter: /home, /run, the loop device and the last one, which shows the folder /DCIM of the
// already mounted sdb1 a second time. In the first camera's path \040 is an escaped space and the
// 1 after it is plain text, so the folder is "CAM 1".
const char* const kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "24 22 0:25 / /run rw,nosuid - tmpfs tmpfs rw,mode=755\n"
    "25 22 7:0 / /snap/core/1 ro shared:3 - squashfs /dev/loop0 ro\n"
    "30 22 8:17 / /media/op/CAM\\0401 rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
    "31 22 8:32 / /media/op/CAM2 rw,nosuid shared:6 - exfat /dev/sdc rw\n"
    "32 22 8:49 / /media/op/STICK rw,nosuid shared:7 - vfat /dev/sdd1 rw\n"
    "33 22 8:17 /DCIM /mnt/dcim rw shared:5 - vfat /dev/sdb1 rw\n";

// Replaces what the file held, which SetMounts relies on when a test changes the mounts.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The target is stored as given and resolved from the folder the link lies in, so it is written
// relative to that folder and need not exist yet.
void Link(const fs::path& link, const fs::path& target)
{
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);
}

// Holds the folder that the device services read through the paths in Options(). Tests declare it
// before the services so that it outlives them, and change it between calls to play disks coming
// and going.
class Machine {
public:
    Machine()
    {
        for (const FixtureDisk& disk : kDisks)
            Add(disk);
        // The loop device lies below devices/virtual and has no "device" link, unlike the disks
        // that Add makes. It is mounted too, so the tests can show that it is neither listed as a
        // disk nor given a letter.
        const fs::path loop = sys() / "devices/virtual/block/loop0";
        Write(loop / "dev", "7:0\n");
        Write(loop / "removable", "0\n");
        Link(sys() / "class/block/loop0", "../../devices/virtual/block/loop0");
        SetMounts(kMountInfo);
    }

    fs::path sys() const { return folder_.path() / "sys"; }
    fs::path dev() const { return folder_.path() / "dev"; }
    fs::path mountinfo() const { return folder_.path() / "mountinfo"; }

    // Lays out one disk as sysfs does: attributes in the real folder below devices, and links from
    // class/block for the disk and each partition.
    void Add(const FixtureDisk& disk)
    {
        const fs::path device = sys() / "devices" / disk.device;
        if (disk.usb) {
            Write(sys() / "devices" / disk.usb / "idVendor", std::string(disk.usb_ids[0]) + "\n");
            Write(sys() / "devices" / disk.usb / "idProduct", std::string(disk.usb_ids[1]) + "\n");
            // "1-1.2": bus 1, ports 1 and 2.
            const std::string place = fs::path(disk.usb).filename().string();
            // For "1-1.2" the part before the dash, 1, becomes the bus number and the rest, 1.2,
            // the port path, which the tests expect back as bus 1, ports {1, 2}.
            Write(sys() / "devices" / disk.usb / "busnum", place.substr(0, place.find('-')) + "\n");
            Write(sys() / "devices" / disk.usb / "devpath", place.substr(place.find('-') + 1) + "\n");
        }
        Write(device / "vendor", std::string(disk.inquiry[0]) + "\n");
        Write(device / "model", std::string(disk.inquiry[1]) + "\n");
        Write(device / "rev", std::string(disk.inquiry[2]) + "\n");
        const fs::path block = device / "block" / disk.name;
        Write(block / "dev", "8:" + std::to_string(disk.major_minor) + "\n");
        Write(block / "removable", std::string(disk.removable) + "\n");
        // Three steps up from block/sdb inside the SCSI folder lead to that folder's parent, and
        // its own name leads back in, so the link ends at 6:0:0:0 itself. The block folder must
        // exist by now; the writes above made it.
        fs::create_directory_symlink("../../../" + fs::path(disk.device).filename().string(), block / "device");
        const std::string to_devices = "../../devices/" + std::string(disk.device) + "/block/" + disk.name;
        Link(sys() / "class/block" / disk.name, to_devices);
        // An empty plain file stands for the device node: it can be opened, and its inode tells
        // which node a request went to.
        Write(dev() / disk.name, "");
        // Partitions lie inside the disk's folder and carry a "partition" file, but get a class
        // link of their own next to the disk's. A listing of class/block therefore meets both and
        // has to tell them apart.
        for (int p = 1; p <= disk.partitions; ++p) {
            const std::string name = disk.name + std::to_string(p);
            Write(block / name / "dev", "8:" + std::to_string(disk.major_minor + p) + "\n");
            Write(block / name / "partition", std::to_string(p) + "\n");
            Link(sys() / "class/block" / name, to_devices + "/" + name);
            Write(dev() / name, "");
        }
    }

    // The disk leaves: its class links go (the device folder may linger).
    void Remove(const std::string& name)
    {
        // Matching by prefix takes the partitions along: "sdb" removes sdb and sdb1. Removing a
        // link leaves its target alone, and the node below dev stays as well, so a test can show
        // that neither keeps a departed disk alive.
        for (const auto& entry : fs::directory_iterator(sys() / "class/block"))
            if (entry.path().filename().string().starts_with(name))
                fs::remove(entry.path());
    }

    void SetMounts(const std::string& text) { Write(mountinfo(), text); }

    // Defaults that keep a test off the real machine. With no delay, an unmounted camera is due
    // for mounting at the first listing, and the hour until a retry keeps that to one request per
    // test. The empty mount function swallows the request; a null one would make the services run
    // udisksctl.
    platform::LinuxDeviceOptions Options() const
    {
        platform::LinuxDeviceOptions options;
        options.sysfs = sys();
        options.mountinfo = mountinfo();
        options.dev = dev();
        options.mount_delay = std::chrono::milliseconds(0);
        options.mount_retry = std::chrono::hours(1);
        options.mount = [](const std::string&) {};
        return options;
    }

private:
    TempFolder folder_;
};

TEST(LinuxDeviceServicesTest, ListsWholeDisksWithInterfaceInstanceAndNode)
{
    Machine machine;
    platform::LinuxDeviceServices services(machine.Options());
    const auto disks = services.ListDisks();
    ASSERT_TRUE(disks);

    // The padding of the inquiry strings is dropped and the spaces inside become underscores:
    // "Samsung SSD 860 " turns into Samsung_SSD_860 below.
    const std::string camera_ids = "DISK&VEN_Ambarell&PROD_A9_DSC_EVK_Platf&REV_1000";
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/";
    using Place = std::optional<platform::UsbPortPath>;
    const auto on_bus_1 = [](std::vector<std::uint8_t> ports) { return Place(platform::UsbPortPath{1, ports}); };
    struct Row {
        std::string node, interface_path, instance_id;
        Place usb_port;
    };
    // The interface path ends in the kernel's name and the instance id in the path below
    // sys/devices, which is what keeps four cameras with equal ids apart. sda has no USB device
    // above it, so it gets the SCSI prefix and no port. The rows are compared by index, so the
    // order of the listing is checked too.
    const Row expected[] = {
        {"sda", "SCSI#DISK&VEN_ATA&PROD_Samsung_SSD_860&REV_4B6Q#sda",
         "SCSI\\DISK&VEN_ATA&PROD_Samsung_SSD_860&REV_4B6Q\\pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0",
         std::nullopt},
        {"sdb", "USBSTOR#" + camera_ids + "#sdb",
         "USBSTOR\\" + camera_ids + "\\" + usb + "1-1/1-1.1/1-1.1:1.0/host6/target6:0:0/6:0:0:0", on_bus_1({1, 1})},
        {"sdc", "USBSTOR#" + camera_ids + "#sdc",
         "USBSTOR\\" + camera_ids + "\\" + usb + "1-1/1-1.2/1-1.2:1.0/host7/target7:0:0/7:0:0:0", on_bus_1({1, 2})},
        {"sdd", "USBSTOR#DISK&VEN_SanDisk&PROD_Cruzer_Blade&REV_1.00#sdd",
         "USBSTOR\\DISK&VEN_SanDisk&PROD_Cruzer_Blade&REV_1.00\\" + usb + "1-2/1-2:1.0/host8/target8:0:0/8:0:0:0",
         on_bus_1({2})},
        {"sde", "USBSTOR#" + camera_ids + "#sde",
         "USBSTOR\\" + camera_ids + "\\" + usb + "1-1/1-1.3/1-1.3:1.0/host9/target9:0:0/9:0:0:0", on_bus_1({1, 3})},
        {"sdf", "USBSTOR#" + camera_ids + "#sdf",
         "USBSTOR\\" + camera_ids + "\\" + usb + "1-1/1-1.4/1-1.4:1.0/host10/target10:0:0/10:0:0:0",
         on_bus_1({1, 4})},
        {"sdg", "USBSTOR#DISK&VEN_SanDisk&PROD_Cruzer_Blade&REV_1.00#sdg",
         "USBSTOR\\DISK&VEN_SanDisk&PROD_Cruzer_Blade&REV_1.00\\" + usb + "1-3/1-3:1.0/host11/target11:0:0/11:0:0:0",
         on_bus_1({3})},
    };
    // This has to stop the test on a mismatch, because the loop uses the same index for both
    // lists.
    ASSERT_EQ(disks->size(), std::size(expected));  // no partitions, no loop device
    for (std::size_t i = 0; i < disks->size(); ++i) {
        const platform::DiskInfo& disk = (*disks)[i];
        EXPECT_EQ(disk.device_object_name, (machine.dev() / expected[i].node).string());
        EXPECT_EQ(disk.interface_path, expected[i].interface_path);
        EXPECT_EQ(disk.instance_id, expected[i].instance_id);
        EXPECT_EQ(disk.usb_port, expected[i].usb_port) << expected[i].node;
    }
}

TEST(LinuxDeviceServicesTest, MountedVolumesGetLettersTypesDevicesAndRoots)
{
    Machine machine;
    platform::LinuxDeviceServices services(machine.Options());

    struct Row {
        char letter;
        DriveType type;
        const char* disk;  // null: no drive
        const char* root;
    };
    // Letters start at C with the root file system and go on in the order of the mounts. The
    // lower-case row shows that a letter is not folded to upper case.
    const Row expected[] = {
        {'A', DriveType::NoRootDir, nullptr, nullptr},
        {'C', DriveType::Fixed, "sda", "/"},
        {'D', DriveType::Removable, "sdb", "/media/op/CAM 1"},  // partition 1 of the camera
        {'E', DriveType::Removable, "sdc", "/media/op/CAM2"},   // camera without partitions
        {'F', DriveType::Removable, "sdd", "/media/op/STICK"},  // USB stick, removable flag 0
        {'G', DriveType::NoRootDir, nullptr, nullptr},          // not /home, /run, the loop or the bind
        {'d', DriveType::NoRootDir, nullptr, nullptr},
    };
    for (const Row& row : expected) {
        SCOPED_TRACE(row.letter);
        EXPECT_EQ(services.GetDriveType(row.letter), row.type);
        const auto device = services.DeviceBehindDrive(row.letter);
        const auto root = services.DriveRoot(row.letter);
        // Both answers must be empty for a letter without a drive. The loop moves on here because
        // the null names of such a row cannot be turned into paths.
        if (!row.disk) {
            EXPECT_FALSE(device);
            EXPECT_FALSE(root);
            continue;
        }
        ASSERT_TRUE(device && root);
        // The answer is the whole disk even when a partition is mounted: D comes from sdb1 and
        // yields sdb.
        EXPECT_EQ(*device, (machine.dev() / row.disk).string());
        EXPECT_EQ(*root, fs::path(row.root));
    }
    // Bit 0 stands for A, so C to F are bits 2 to 5.
    EXPECT_EQ(services.LogicalDrives(), 0b111100u);  // C, D, E, F
    EXPECT_EQ(services.LogicalDriveStrings(), (std::vector<std::string>{"C:\\", "D:\\", "E:\\", "F:\\"}));
}

TEST(LinuxDeviceServicesTest, DepartedDiskFreesItsLetterForTheNextVolume)
{
    Machine machine;
    platform::LinuxDeviceServices services(machine.Options());
    // This call hands out the letters while all disks are present; what follows checks that the
    // same services object remembers them.
    ASSERT_EQ(services.LogicalDrives(), 0b111100u);

    // The first camera leaves; the others keep their letters.
    machine.Remove("sdb");
    std::string mounts = kMountInfo;
    // Erases the line holding the text, together with its newline: with newlines at 10 and 30
    // around it, 20 characters go from 11 on. The text must occur in the mounts.
    const auto drop_line = [&](const std::string& part) {
        const auto at = mounts.find(part);
        mounts.erase(mounts.rfind('\n', at) + 1, mounts.find('\n', at) - mounts.rfind('\n', at));
    };
    drop_line("/media/op/CAM\\0401");
    // The second mount of the same partition has to go too, or the departed camera would still be
    // named in the file.
    drop_line("/mnt/dcim");
    machine.SetMounts(mounts);
    // Bit 3, the letter D, is now clear, and E and F have not moved down to fill the gap.
    EXPECT_EQ(services.LogicalDrives(), 0b110100u);  // C, E, F
    EXPECT_EQ(services.DeviceBehindDrive('E'), (machine.dev() / "sdc").string());
    EXPECT_EQ(services.DeviceBehindDrive('F'), (machine.dev() / "sdd").string());

    // A newly mounted camera takes the first free letter.
    mounts += "40 22 8:80 / /media/op/CAM3 rw,nosuid shared:9 - vfat /dev/sdf rw\n";
    machine.SetMounts(mounts);
    // 8:80 is sdf as a whole disk. It takes D, the gap the first camera left, instead of G after
    // the last letter in use.
    EXPECT_EQ(services.LogicalDrives(), 0b111100u);
    EXPECT_EQ(services.DeviceBehindDrive('D'), (machine.dev() / "sdf").string());
    EXPECT_EQ(services.DriveRoot('D'), fs::path("/media/op/CAM3"));
    // The folder below devices and the node of sdb still exist, so its absence here follows from
    // the missing class link alone.
    const auto disks = *services.ListDisks();
    EXPECT_TRUE(std::none_of(disks.begin(), disks.end(), [&](const platform::DiskInfo& d) {
        return d.device_object_name == (machine.dev() / "sdb").string();
    }));
}

TEST(LinuxDeviceServicesTest, UnmountedCameraDisksAreMountedThroughUdisksOnce)
{
    Machine machine;
    struct Case {
        const char* what;
        std::chrono::milliseconds delay, retry;
        // Mounting is a side effect of ListDisks(), so the number of listings is the number of
        // chances to ask for it.
        int scans;
        std::vector<std::string> requests;  // device names
    };
    // sdb and sdc are cameras but already mounted, and sdg is unmounted but a memory stick, so
    // none of them may appear. With both times at zero each listing asks again, so two listings
    // give the pair twice.
    const Case cases[] = {
        // Cameras only, each once: sde through its partition, sdf as a whole.
        {"after the delay", std::chrono::milliseconds(0), std::chrono::hours(1), 3, {"sde1", "sdf"}},
        {"desktop still has time", std::chrono::hours(1), std::chrono::hours(1), 3, {}},
        {"retried while unmounted", std::chrono::milliseconds(0), std::chrono::milliseconds(0), 2,
         {"sde1", "sdf", "sde1", "sdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> requests;
        platform::LinuxDeviceOptions options = machine.Options();
        options.mount_delay = c.delay;
        options.mount_retry = c.retry;
        // Records instead of mounting. The disks stay unmounted in the fixture, so only the retry
        // time holds back a second request.
        options.mount = [&](const std::string& node) { requests.push_back(node); };
        // Made anew for each case, because the services remember when they first saw a disk and
        // when they last asked.
        platform::LinuxDeviceServices services(options);
        for (int i = 0; i < c.scans; ++i)
            ASSERT_TRUE(services.ListDisks());
        std::vector<std::string> expected;
        for (const std::string& name : c.requests)
            expected.push_back((machine.dev() / name).string());
        EXPECT_EQ(requests, expected);
    }
}

// The mounts the services start are theirs to end: udisksctl runs on a
// thread of the services' own, and StopWork() ends what is still waited for
// and joins it.
TEST(LinuxDeviceServicesTest, PendingMountsEndWithTheServicesWork)
{
    Machine machine;
    TempFolder bin;
    const fs::path pids = bin.path() / "pids";
    // Stands in for the real tool. It notes its process id and then becomes the sleep through
    // exec, so the noted id is the process that has to be ended. The 60 seconds outlast the test,
    // so it does not end by itself.
    Write(bin.path() / "udisksctl", "#!/bin/sh\necho $$ >> '" + pids.string() + "'\nexec sleep 60\n");
    fs::permissions(bin.path() / "udisksctl", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
    platform::LinuxDeviceOptions options = machine.Options();
    options.mount = nullptr;  // the services' own: udisksctl
    platform::LinuxDeviceServices services(options);

    ASSERT_TRUE(services.ListDisks());
    ::setenv("PATH", path.c_str(), 1);
    std::vector<pid_t> started;
    // The processes start on another thread, so their ids are awaited for up to 500 times 10 ms, 5
    // seconds. Each round reads the file from its beginning, hence the clearing.
    for (int i = 0; i < 500 && started.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(pids);
        started.clear();
        for (pid_t pid; in >> pid;)
            started.push_back(pid);
    }
    ASSERT_EQ(started.size(), 2u);  // sde1 and sdf

    services.StopWork();
    // Signal 0 delivers nothing and only asks whether the process exists. One that has ended but
    // was not waited for still counts as existing, so the failure proves both steps.
    for (const pid_t pid : started)
        EXPECT_NE(::kill(pid, 0), 0) << pid;  // ended and reaped
}

TEST(LinuxDeviceServicesTest, MountInfoPathsAreDecoded)
{
    struct Row {
        const char* line;
        const char* mount_point;  // null: line skipped
        const char* root;
        const char* source;
    };
    // An escape is a backslash and exactly three octal digits: \134 is a backslash, \011 a tab and
    // \012 a newline. \08 is none and stays as it is. The number of fields before the lone dash
    // varies from none to several, so the source can only be found from the dash, and a line
    // without one yields no entry.
    const Row rows[] = {
        {"30 22 8:17 / /media/op/CAM\\0401 rw shared:5 - vfat /dev/sdb1 rw", "/media/op/CAM 1", "/", "/dev/sdb1"},
        {"31 22 8:33 /a\\134b /mnt/tab\\011nl\\012x rw - ext4 /dev/sdc1 rw", "/mnt/tab\tnl\nx", "/a\\b", "/dev/sdc1"},
        {"32 22 8:49 / /mnt/many rw shared:7 master:2 propagate_from:1 - vfat /dev/sdd1 rw", "/mnt/many", "/",
         "/dev/sdd1"},
        {"33 22 8:49 / /mnt/not\\08 rw - vfat /dev/sdd1 rw", "/mnt/not\\08", "/", "/dev/sdd1"},
        {"34 22 8:49 / /mnt/no-separator rw vfat /dev/sdd1 rw", nullptr, nullptr, nullptr},
        {"garbage", nullptr, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const auto entries = platform::ParseMountInfo(row.line);
        if (!row.mount_point) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].mount_point, row.mount_point);
        EXPECT_EQ(entries[0].root, row.root);
        EXPECT_EQ(entries[0].source, row.source);
    }
}

// The two requests of a camera's vendor command, as they reach SG_IO on the
// disk's device node.
TEST(LinuxDeviceServicesTest, VolumeSendsVendorRequestsThroughSgIoOnTheDiskNode)
{
    Machine machine;
    // The command bytes are copied because the header only points to them, and that memory need
    // not outlast the call. The inode is taken at once for the same reason: the descriptor means
    // nothing after it is closed.
    struct Seen {
        ino_t inode = 0;
        sg_io_hdr_t header{};
        std::vector<std::uint8_t> cdb;
    };
    std::vector<Seen> seen;
    unsigned char answer_status = 0;
    platform::LinuxDeviceOptions options = machine.Options();
    // Takes the place of the ioctl. For a reading request it writes one byte through the header's
    // data pointer, as a device would, which later shows whether the caller's own block was handed
    // down without a copy.
    options.issue = [&](int fd, sg_io_hdr_t& header) {
        struct stat st{};
        fstat(fd, &st);
        seen.push_back({st.st_ino, header, {header.cmdp, header.cmdp + header.cmd_len}});
        if (header.dxfer_direction == SG_DXFER_FROM_DEV)
            static_cast<std::uint8_t*>(header.dxferp)[15] = '3';
        header.status = answer_status;
        header.info = answer_status ? SG_INFO_CHECK : SG_INFO_OK;
        return 0;
    };
    platform::LinuxDeviceServices services(options);
    // No volume has this letter, and opening it gives null.
    EXPECT_EQ(services.OpenVolume('G'), nullptr);
    auto volume = services.OpenVolume('D');
    ASSERT_NE(volume, nullptr);
    struct stat node{};
    // D is mounted from sdb1, but the commands are for the disk, so the inode expected is that of
    // sdb.
    ASSERT_EQ(stat((machine.dev() / "sdb").c_str(), &node), 0);

    struct Row {
        std::vector<std::uint8_t> cdb;
        bool data_in;
        int direction;
    };
    const Row rows[] = {
        {{0x55, 0x02, 0, 0, 0, 0, 0, 0x02, 0, 0}, false, SG_DXFER_TO_DEV},
        {{0x3C, 0x00, 0, 0, 0, 0, 0, 0x02, 0, 0}, true, SG_DXFER_FROM_DEV},
    };
    std::uint8_t block[512] = {'c', 'h', 'k', '_', 'p', 's', 'w'};
    for (const Row& row : rows) {
        platform::ScsiRequest request;
        std::copy(row.cdb.begin(), row.cdb.end(), request.cdb);
        request.cdb_length = 10;
        request.data_in = row.data_in;
        request.data = block;
        request.data_length = sizeof(block);
        request.timeout_seconds = 2;
        ASSERT_TRUE(volume->ScsiPassThrough(request));

        const Seen& s = seen.back();
        EXPECT_EQ(s.inode, node.st_ino);
        EXPECT_EQ(s.cdb, row.cdb);
        EXPECT_EQ(s.header.interface_id, 'S');
        EXPECT_EQ(s.header.dxfer_direction, row.direction);
        EXPECT_EQ(s.header.dxferp, block);
        EXPECT_EQ(s.header.dxfer_len, 512u);
        // The request counts in seconds and the header in milliseconds, so 2 becomes 2000.
        EXPECT_EQ(s.header.timeout, 2000u);
        EXPECT_NE(s.header.sbp, nullptr);
        EXPECT_EQ(s.header.mx_sb_len, 32);
    }
    EXPECT_EQ(block[15], '3');  // the reply landed in the caller's block

    // The device's check condition is a failure, whatever the call returned.
    answer_status = 0x02;
    // The hook reads answer_status by reference, so the open volume now gets a failing status
    // while the call itself still returns 0.
    platform::ScsiRequest request;
    std::copy(rows[0].cdb.begin(), rows[0].cdb.end(), request.cdb);
    request.cdb_length = 10;
    request.data = block;
    request.data_length = sizeof(block);
    EXPECT_FALSE(volume->ScsiPassThrough(request));
}

// The simulator's variables alone never switch the device services: this
// program runs on no USB library with the simulator's mark, so the system's
// disks are what it sees.
TEST(DevicesTest, SimulatorVariablesAloneKeepTheSystemsDeviceServices)
{
    ::setenv("TESRIN_SIM_SOCKET", "/nonexistent/sim.sock", 1);
    ::setenv("TESRIN_SIM_TCP", "127.0.0.1:9", 1);
    EXPECT_FALSE(platform::UsbLibraryIsSimulator());
    // The cast gives null for any other implementation, so this checks the concrete class behind
    // the interface.
    EXPECT_NE(dynamic_cast<platform::LinuxDeviceServices*>(&platform::Devices()), nullptr);
    ::unsetenv("TESRIN_SIM_SOCKET");
    ::unsetenv("TESRIN_SIM_TCP");
}

}  // namespace

// A camera told to restart leaves the bus at once: the volume's file system
// is written out to the disk before a command reaches it.
TEST(LinuxDeviceServicesTest, VolumeIsFlushedBeforeItsDiskTakesACommand)
{
    Machine machine;
    // Both hooks append to one list, which makes their order relative to each other visible.
    std::vector<std::string> order;
    platform::LinuxDeviceOptions options = machine.Options();
    options.flush = [&](const fs::path& mount_point) { order.push_back("flush " + mount_point.string()); };
    options.issue = [&](int, sg_io_hdr_t& header) {
        order.push_back("request");
        header.info = SG_INFO_OK;
        return 0;
    };
    platform::LinuxDeviceServices services(options);
    std::uint8_t block[512] = {};
    // One camera is mounted from a partition and the other from the whole disk; each must flush
    // its own mount point.
    for (char letter : {'D', 'E'}) {
        auto volume = services.OpenVolume(letter);
        ASSERT_NE(volume, nullptr);
        platform::ScsiRequest request;
        request.cdb[0] = 0x55;
        request.cdb_length = 10;
        request.data = block;
        request.data_length = sizeof(block);
        ASSERT_TRUE(volume->ScsiPassThrough(request));
    }
    // The flush hook receives the decoded path, with a real space in "CAM 1", and runs before the
    // request of its own volume.
    EXPECT_EQ(order, (std::vector<std::string>{"flush /media/op/CAM 1", "request", "flush /media/op/CAM2", "request"}));
}
