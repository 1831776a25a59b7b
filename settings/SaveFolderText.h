#pragma once
// What the operator is told about a save folder that cannot be used.

#include <wx/string.h>

// "保存先が存在しません", and for a folder on a drive letter that this program
// does not see, why and what to choose instead: a network drive that the
// operator mapped is not visible to the program, which runs as
// administrator, but the share's \\server\share path is.
wxString MissingSaveFolderText(const wxString& folder);

// The explanation alone, for a folder on a drive letter this program does
// not see; empty for any other folder.
wxString InvisibleDriveHint(const wxString& folder);
