#pragma once
// Paths between the toolkit's strings and std::filesystem, in the encoding the
// toolkit uses for file names on this system.

#include <filesystem>

#include <wx/string.h>

inline std::filesystem::path PathFromText(const wxString& text)
{
    // A converted buffer where file names are narrow, the string itself where
    // they are wide (Windows).
    return std::filesystem::path(static_cast<const std::filesystem::path::value_type*>(text.fn_str()));
}

inline wxString PathText(const std::filesystem::path& path)
{
    return wxString(path.c_str(), wxConvFile);
}
