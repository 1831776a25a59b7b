#pragma once
// A camera's volume as the disk it is on a cable: a disk image with one
// partition holding a FAT file system, made from the volume's folder with
// mkfs.fat and mtools, and written back to the folder when the disk goes, so
// that what the host changed on it (files moved away) stays in the world.

#include <cstdint>
#include <filesystem>
#include <string>

namespace sim {

// Where the partition starts: 1 MiB in, as partitioning tools place it.
inline constexpr std::uint64_t kPartitionStart = 1 << 20;

// Makes `image` from the folder: an MBR with one FAT partition, the folder's
// files and folders copied in with their times. Empty when done, otherwise
// what failed.
std::string MakeFatImage(const std::filesystem::path& folder, const std::filesystem::path& image,
                         const std::string& label);

// Replaces the folder's content with the files of the image's partition.
// Empty when done; on failure the folder is left as it was.
std::string WriteBackFatImage(const std::filesystem::path& image, const std::filesystem::path& folder);

}  // namespace sim
