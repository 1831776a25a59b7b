#pragma once
// How a recording is put into the save folder without ever being lost or cut
// short, whatever happens during the copy (camera pulled out, disk full,
// power loss):
//
// - a copy is written under a temporary name beside its target, checked for
//   its full length, flushed to the disk and only then renamed onto the
//   target's name, so a name the collection uses for a recording only ever
//   holds a complete file, and a file being replaced stays intact until its
//   replacement is complete;
// - a failed copy removes its temporary file; one left behind by a crash is
//   removed by the next run before it copies anything;
// - a move is one rename where source and target share a file system, and
//   otherwise such a copy followed by deleting the source only once the copy
//   is on the disk;
// - every target lies inside the destination folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

// What happens with a file whose target name already exists.
enum class SameNamePolicy { Skip, Overwrite };

enum class FileOutcome {
    Copied,   // the target now holds the file (a move: and the source is gone)
    Skipped,  // the target existed and was left alone (a move: the source stays)
    Failed,   // nothing changed under the target's name, or it holds the complete file but the step could not finish
};

// The temporary name under which `target` is written: ".<name>.tesrin-partial"
// in the target's folder.
std::filesystem::path PartialPathFor(const std::filesystem::path& target);

// True for a file name that PartialPathFor produces.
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

// Copies `source` onto `target` as described above.
FileOutcome SafeCopyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                         SameNamePolicy policy, std::error_code& ec);

// Moves `source` onto `target` as described above.
FileOutcome SafeMoveFile(const std::filesystem::path& source, const std::filesystem::path& target,
                         SameNamePolicy policy, std::error_code& ec);
