#pragma once
// A camera's recordings as files: the list of them below its DCIM folder,
// the folder tree they sit in reproduced at the destination, and the room a
// run needs for them there.

#include <cstdint>
#include <filesystem>
#include <vector>

// Reproduces the folder tree below `source` below `destination`: every
// sub-folder is created (an existing one is fine) and given its source
// folder's permission bits, the owner keeping full access so that the
// collection can fill it. Links are not followed. False on the first
// failure.
bool copyDirectoryStructureAndAttributes(const std::filesystem::path& source,
                                         const std::filesystem::path& destination);

// Regular files below `root` at any depth, in the order of a depth-first
// walk as the file system lists each folder; links are not followed. False
// when the walk met an error (the files listed until then are kept).
bool ListRecordings(const std::filesystem::path& root, std::vector<std::filesystem::path>& files);

// The bytes a run will write: the recordings not already at the
// destination under their name with their size, each rounded up to whole
// clusters, and a reserve for the manifest, the report, the folders and the
// file system's own records (0 when nothing is to be written).
std::uintmax_t BytesToWrite(const std::vector<std::filesystem::path>& files, const std::filesystem::path& source_root,
                            const std::filesystem::path& destination);

// The bytes of the recordings, as listed.
std::uint64_t SizeOfAll(const std::vector<std::filesystem::path>& files);
