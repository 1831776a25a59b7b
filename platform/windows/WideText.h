#pragma once
// Text between the system's wide (UTF-16) calls and the narrow strings the
// rest of the application passes around (UTF-8), and encoding into one of the
// system's code pages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::windows {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view wide);

// The text in the given code page (CP_ACP, 932, 65001, ...), or empty when a
// character has no exact equivalent there (no best-fit replacement).
std::optional<std::string> EncodeInCodePage(std::wstring_view text, unsigned code_page);

// The strings of a list as the system returns it: each ended by a NUL, the
// list ended by an empty string (or by the end of the buffer).
std::vector<std::wstring> SplitStringList(std::wstring_view list);

}  // namespace platform::windows
