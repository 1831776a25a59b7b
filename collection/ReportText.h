#pragma once
// How the run report writes text: every name as valid UTF-8 whatever bytes
// or UTF-16 units the file system gave it, times as the log writes them,
// numbers grouped by thousands, text for HTML with its markup characters and
// control characters made harmless, and CSV cells (RFC 4180) that a
// spreadsheet reads as text, never as a formula.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <wx/datetime.h>
#include <wx/string.h>

namespace reporttext {

std::string Utf8(const wxString& text);

// A path as the report shows it: valid UTF-8, with '/' between its levels
// when `generic` (the names below DCIM and below the camera's folder).
std::string PathUtf8(const std::filesystem::path& path, bool generic);

std::filesystem::path WithoutTrailingSeparator(const std::filesystem::path& path);

// "YYYY/MM/DD HH:MM:SS" in local time; empty for an invalid time.
std::string TimeText(const wxDateTime& time);
std::string TimeText(std::filesystem::file_time_type time);

// "1,234,567"
std::string Grouped(std::uintmax_t number);

// Text for HTML: markup characters as references, control characters (a
// name from the camera may hold them) as their visible pictures.
std::string Escaped(std::string_view text);
std::string EscapedText(const wxString& text);

// One CSV cell (RFC 4180). A cell that a spreadsheet would read as a
// formula, or whose first character it would drop, is given a leading
// apostrophe, and quoted.
std::string Cell(const std::string& text);

}  // namespace reporttext
