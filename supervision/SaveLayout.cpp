#include "supervision/SaveLayout.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/PathText.h"

namespace {

// Windows opens the device, not a folder, for these names, also with an
// extension ("nul.txt") and with spaces before it.
bool IsDeviceName(std::string_view id)
{
    std::string base(id.substr(0, id.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           std::isdigit(static_cast<unsigned char>(base[3]));
}

}  // namespace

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
    return !IsDeviceName(id);
}

namespace {

bool SameName(std::string_view a, std::string_view b)
{
    const auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](unsigned char x, unsigned char y) {
               return fold(x) == fold(y);
           });
}

}  // namespace

bool SameCameraFolder(const CameraIds& a, const CameraIds& b)
{
    return SameName(a.camera_id, b.camera_id) && SameName(a.user_id, b.user_id);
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
