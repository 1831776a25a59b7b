#pragma once
// Paths between the toolkit's strings and std::filesystem, in the encoding the
// toolkit uses for file names on this system.

#include <filesystem>
#include <type_traits>

#include <wx/string.h>

#include "platform/Files.h"

// Where file names are wide (Windows) the path takes the string's own wide
// characters; elsewhere they are converted into a buffer of the conversion's
// own. Either way the string's cache of its narrow form is not written, so
// threads may share the string they read.
inline std::filesystem::path PathFromText(const wxString& text)
{
    if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>)
        return std::filesystem::path(text.wc_str());
    else
        return std::filesystem::path(wxConvFile.cWC2MB(text.wc_str()).data());
}

inline wxString PathText(const std::filesystem::path& path)
{
    return wxString(path.c_str(), wxConvFile);
}

// A path as the system's file calls take it (the long form where needed,
// see Files.h), for the toolkit's file classes, which hand it on as it is.
inline wxString SystemText(const wxString& text)
{
    return PathText(platform::SystemPath(PathFromText(text)));
}
