/*
 * Converts text between UTF-16 and UTF-8 or another code page, and splits the system's
 * NUL-separated lists. The conversions call the system twice, first with no buffer to learn the
 * length and then to fill a string of that size.
 */
#include "platform/windows/WideText.h"

#include <windows.h>

namespace platform::windows {

std::wstring Widen(std::string_view utf8)
{
    // The system call rejects a length of zero, so empty text is answered here.
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    // With an explicit size the input needs no terminating NUL, and none is counted in the length.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Narrow(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::optional<std::string> EncodeInCodePage(std::wstring_view text, unsigned code_page)
{
    // Empty text encodes to an empty string, distinct from the nullopt that means failure.
    if (text.empty())
        return std::string();
    // Resolved to the real number first; otherwise a system whose code page is UTF-8 would miss
    // the test below and get flags that UTF-8 does not accept.
    if (code_page == CP_ACP)
        code_page = GetACP();
    const int size = static_cast<int>(text.size());
    // UTF-8 (a system set to it) can say everything except broken UTF-16; it
    // takes no default character and reports such input as an error.
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* defaulted_ptr = utf8 ? nullptr : &defaulted;
    const int length = WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, nullptr, defaulted_ptr);
    // Outside UTF-8 an unmappable character does not fail the call but sets this flag, so both
    // signs must be checked.
    if (length <= 0 || defaulted)
        return std::nullopt;
    std::string encoded(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(code_page, flags, text.data(), size, encoded.data(), length, nullptr, defaulted_ptr) !=
            length ||
        defaulted)
        return std::nullopt;
    return encoded;
}

// For a, NUL, b, NUL, NUL the result is a and b; the empty item ends the list, and whatever
// follows it is ignored.
std::vector<std::wstring> SplitStringList(std::wstring_view list)
{
    std::vector<std::wstring> strings;
    while (!list.empty()) {
        const std::size_t end = list.find(L'\0');
        const std::wstring_view item = list.substr(0, end);
        if (item.empty())
            break;
        strings.emplace_back(item);
        // The last string ran to the end of the buffer without a NUL; end + 1 would wrap to 0 and
        // the loop would never advance.
        if (end == std::wstring_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return strings;
}

}  // namespace platform::windows
