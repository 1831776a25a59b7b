/*
 * Turns names, times and numbers into the UTF-8 text of the run report. Names from the file system
 * pass through CleanUtf8, which puts U+FFFD for what is malformed, so the later steps can work
 * byte by byte. Escaped then prepares text for HTML and Cell for CSV; each belongs at the very end
 * and once only, since a second pass would escape the escapes.
 */
#include "collection/ReportText.h"

#include <chrono>

namespace fs = std::filesystem;

namespace reporttext {

namespace {

// Has no check of its own: callers must keep out surrogates and values above U+10FFFF. U+FFFD, for
// example, becomes EF BF BD.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

// UTF-8 bytes as they are where they are valid UTF-8; every other byte
// becomes U+FFFD. (File names are bytes on Linux.)
[[maybe_unused]] std::string CleanUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        // least is the smallest value that needs this many bytes. It rules out overlong forms: C0
        // 80 decodes to 0, below 0x80, and ends as two U+FFFD, one for each byte.
        char32_t c = 0, least = 0;
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if ((lead >> 5) == 0x6) {
            length = 2, c = lead & 0x1F, least = 0x80;
        } else if ((lead >> 4) == 0xE) {
            length = 3, c = lead & 0x0F, least = 0x800;
        } else if ((lead >> 3) == 0x1E) {
            length = 4, c = lead & 0x07, least = 0x10000;
        }
        // A sequence cut off by the end of the text fails here, before its missing bytes would be
        // read.
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            // E2 82 AC starts with c = 2, then gives 0x82 and at last 0x20AC.
            c = (c << 6) | (next & 0x3F);
        }
        valid = valid && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            AppendUtf8(out, kReplacement);
            // Only the lead byte is given up. The bytes after it are tried afresh, so a valid
            // character behind a broken one survives.
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD. (File names are UTF-16
// on Windows.)
[[maybe_unused]] std::string CleanUtf8(std::wstring_view units)
{
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(units[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
            const char32_t low = static_cast<char16_t>(units[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
    return out;
}

}  // namespace

std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

std::string PathUtf8(const fs::path& path, bool generic)
{
    const fs::path::string_type text = generic ? path.generic_string<fs::path::value_type>() : path.native();
    return CleanUtf8(std::basic_string_view<fs::path::value_type>(text));
}

fs::path WithoutTrailingSeparator(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    // DCIM/ becomes DCIM, while a bare root such as / has no relative part and stays whole.
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

std::string TimeText(const wxDateTime& time)
{
    return time.IsValid() ? Utf8(time.Format("%Y/%m/%d %H:%M:%S")) : std::string();
}

std::string TimeText(fs::file_time_type time)
{
    const auto system = std::chrono::file_clock::to_sys(time);
    // Rounds down, so a time before 1970 also falls into its own second: half a second before the
    // epoch gives -1, not 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
    return TimeText(wxDateTime(static_cast<time_t>(seconds)));
}

std::string Grouped(std::uintmax_t number)
{
    const std::string digits = std::to_string(number);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three: in 1234567 at i = 1
        // (six left) and i = 4 (three left).
        if (i != 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string Escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Plain char may be negative from 0x80 up; those bytes must reach the last branch
        // unchanged to keep UTF-8 sequences whole.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (byte < 0x20)
                AppendUtf8(out, 0x2400 + byte);
            else if (byte == 0x7F)
                AppendUtf8(out, 0x2421);
            else
                out += c;
        }
    }
    return out;
}

std::string EscapedText(const wxString& text)
{
    return Escaped(Utf8(text));
}

std::string Cell(const std::string& text)
{
    const bool guarded = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    if (!guarded && text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // The apostrophe goes inside the quotes: =1+1 becomes "'=1+1", and a"b becomes "a""b".
    std::string quoted = guarded ? "\"'" : "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace reporttext
