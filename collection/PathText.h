#pragma once
// Paths between the toolkit's strings and std::filesystem, in the encoding the
// toolkit uses for file names on this system.

#include <filesystem>

#include <wx/string.h>

// Converts into a buffer of its own: the string's own cache of its narrow
// form is not written, so threads may share the string they read.
inline std::filesystem::path PathFromText(const wxString& text)
{
    return std::filesystem::path(wxConvFile.cWC2MB(text.wc_str()).data());
}

inline wxString PathText(const std::filesystem::path& path)
{
    return wxString(path.c_str(), wxConvFile);
}
