#pragma once
// Paths between the toolkit's strings and std::filesystem, in the encoding the
// toolkit uses for file names on this system.

#include <filesystem>

#include <wx/string.h>

inline std::filesystem::path PathFromText(const wxString& text)
{
    return std::filesystem::path(text.fn_str().data());
}

inline wxString PathText(const std::filesystem::path& path)
{
    return wxString(path.c_str(), wxConvFile);
}
