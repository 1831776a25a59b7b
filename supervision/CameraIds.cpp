#include "supervision/CameraIds.h"

#include <string_view>

bool IsPlainFolderName(const std::string& id)
{
    if (id.empty() || id == "." || id == "..")
        return false;
    // Windows drops a trailing dot or space from a folder name, which would
    // put two different IDs into one folder.
    if (id.back() == '.' || id.back() == ' ')
        return false;
    const std::string_view reserved = "/\\:*?\"<>|";
    for (unsigned char c : id)
        if (c < 0x20 || c > 0x7E || reserved.find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

wxString DisplayId(const std::string& id)
{
    // IDs are ASCII; anything else is shown byte by byte as '?'.
    std::string shown = id;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    return wxString::FromAscii(shown.c_str());
}
