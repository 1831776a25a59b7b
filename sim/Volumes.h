#pragma once
// The files of the simulated cameras' volumes and drives: generated
// recordings with deterministic content, and the listing the status shows.
// Which volume sits under which drive letter, and the disks and SCSI answers
// behind the letters, are the world's (sim/Volumes.cpp).

#include <cstdint>
#include <filesystem>
#include <string>

#include "sim/Values.h"

namespace sim {

// Deterministic content of a generated recording.
Bytes GeneratedContent(const std::string& seed, std::uint64_t size);
// Writes a file of that content, creating its folders; false when it cannot.
bool WriteGenerated(const std::filesystem::path& file, const std::string& seed, std::uint64_t size);

// Removes a file or a folder tree; one that is not there is no error.
void RemoveAll(const std::filesystem::path& p);

// The regular files below the root as [{"path", "size"}], sorted by path.
Json VolumeFiles(const std::filesystem::path& root);

}  // namespace sim
