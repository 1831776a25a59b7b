#pragma once
// The names a collection run writes under, so that a recording is never
// lost or cut short whatever happens during the copy (camera pulled out,
// disk full, power loss):
//
// - a copy is written under a temporary name beside its target and takes
//   the target's name only once it is complete, flushed and checked (see
//   VerifiedCopier.h), so a name the collection uses for a recording only
//   ever holds a complete file, and a file being replaced stays intact until
//   its replacement is complete;
// - a failed copy removes its temporary file; one left behind by a crash is
//   removed by the next run before it copies anything;
// - every target lies inside the destination folder.

#include <filesystem>
#include <optional>
#include <system_error>

#include "settings/CollectionChoices.h"  // SameNamePolicy

// The temporary name under which `target` is written, in the target's
// folder: ".tesrin-partial-" and 16 hexadecimal digits drawn from the
// target's name. Its length is the same for every target, so that a name
// the destination can hold never fails for the sake of its temporary name.
std::filesystem::path PartialPathFor(const std::filesystem::path& target);

// True for a file name that PartialPathFor produces, or that earlier
// versions used (".<name>.tesrin-partial"): the names the collection keeps
// for its temporary files and removes when a run left them behind.
bool IsPartialName(const std::filesystem::path& file_name);

// Removes the temporary files that an interrupted run left below `folder`
// (links are not followed). Returns how many were removed.
int RemovePartialLeftovers(const std::filesystem::path& folder);

// Target of a listed `file` below `destination`: its path relative to
// `source_root` appended to the destination. Empty optional when that path
// would leave the destination (lexically or through a link that already
// exists on the way), or when it would take a name reserved for temporary
// files.
std::optional<std::filesystem::path> TargetInside(const std::filesystem::path& destination,
                                                  const std::filesystem::path& source_root,
                                                  const std::filesystem::path& file);

// The n-th name for a recording whose name is taken by another file (n from
// 2): "REC0001 (2).MP4" beside "REC0001.MP4".
std::filesystem::path NumberedName(const std::filesystem::path& target, int n);

// Makes a file that has just taken its name (or that is about to be relied
// on under it) last under that name: the file is flushed under the name, then
// its folder. The file's own flush comes first because FAT and exFAT keep a
// file's size and first cluster in its folder entry: a rename writes the new
// entry afresh, empty, and fills those in only when the file itself is
// written out, so that a flush of the folder alone would leave an empty file
// under the name after a power loss (and the data unreachable).
bool SyncUnderName(const std::filesystem::path& file, std::error_code& ec);
