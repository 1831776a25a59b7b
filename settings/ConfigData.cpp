#include "settings/ConfigData.h"

#include <string>

#include <wx/base64.h>

namespace {

// Well-formed UTF-8 as the Unicode standard defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF, no truncated sequences. wx's own
// UTF-8 converters (wxConvUTF8 and wxMBConvStrictUTF8 alike) reject stray
// bytes but accept overlong three- and four-byte forms, encoded surrogates
// and code points above U+10FFFF, so the bytes are checked here first.
bool IsWellFormedUtf8(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        unsigned char low = 0x80;   // range of the second byte
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;         // overlong
            else if (lead == 0xED)
                high = 0x9F;        // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;         // overlong
            else if (lead == 0xF4)
                high = 0x8F;        // above U+10FFFF
        } else {
            return false;
        }
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

wxString EncodeConfigData(const wxString& xml)
{
    const wxScopedCharBuffer utf8 = xml.utf8_str();
    return wxBase64Encode(utf8.data(), utf8.length());
}

bool DecodeConfigData(const wxString& value, wxString& xml)
{
    // The length is passed on explicitly: wxString::ToAscii() would also map
    // non-ASCII characters to '_', but the decoder would then stop quietly at
    // an embedded NUL instead of rejecting it.
    std::string ascii;
    ascii.reserve(value.length());
    for (const wxUniChar c : value)
        ascii.push_back(c.IsAscii() ? static_cast<char>(c.GetValue()) : '_');

    std::string bytes(wxBase64DecodedSize(ascii.size()), '\0');
    const size_t decoded = wxBase64Decode(bytes.data(), bytes.size(), ascii.data(),
                                          ascii.size(), wxBase64DecodeMode_Strict);
    if (decoded == wxCONV_FAILED)
        return false;
    bytes.resize(decoded);

    if (!IsWellFormedUtf8(bytes))
        return false;
    xml = wxString::FromUTF8(bytes.data(), bytes.size());
    return true;
}
