#include "camera/AccessPassword.h"

#include <algorithm>
#include <system_error>

#include <wx/fileconf.h>
#include <wx/wfstream.h>
#include <wx/log.h>

#include "platform/System.h"

namespace {

// Longest password that fits the authentication block (bytes 4 to 14, in
// front of the flag at byte 15) and therefore also the 15-byte mass-storage
// field.
constexpr std::size_t kMaxLength = 11;

bool Acceptable(const wxString& text)
{
    return !text.empty() && text.length() <= kMaxLength &&
           std::all_of(text.begin(), text.end(), [](wxUniChar c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

}  // namespace

std::string LoadAccessPassword(const std::filesystem::path& ini_file)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ini_file, ec))
        return kDefaultAccessPassword;
    wxString value;
    {
        wxLogNull quiet;  // an unreadable file must not pop up anything; the default applies
        wxFFileInputStream stream(wxString(ini_file.wstring()));
        if (!stream.IsOk())
            return kDefaultAccessPassword;
        wxFileConfig ini(stream);
        if (!ini.Read(kAccessPasswordKey, &value))
            return kDefaultAccessPassword;
    }
    if (!Acceptable(value)) {
        wxLogMessage(L"%s の %s が使用できない値のため既定値を使います", kCameraIniName, kAccessPasswordKey);
        return kDefaultAccessPassword;
    }
    return value.ToStdString();
}

const std::string& AccessPassword()
{
    static const std::string password = LoadAccessPassword(platform::ExecutableFolder() / kCameraIniName);
    return password;
}
