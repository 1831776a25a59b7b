#include "supervision/SaveLayout.h"

#include <string_view>

#include "platform/PathText.h"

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

wxString IdentityText(const CameraIds& ids, unsigned bcd)
{
    return wxString::Format("%s\n%s\n%04X", DisplayId(ids.camera_id), DisplayId(ids.user_id), bcd);
}

std::optional<std::filesystem::path> CameraFolder(const wxString& save_folder, const CameraIds& ids)
{
    if (!IsPlainFolderName(ids.camera_id) || !IsPlainFolderName(ids.user_id))
        return std::nullopt;
    // Plain names are printable ASCII: the same characters in every
    // encoding of file names.
    return PathFromText(save_folder) / ids.camera_id / ids.user_id;
}
