#pragma once
// The words and numbers the dock list and the status bar show: sizes, the
// share of a run done, the time it still needs, and lines folded to the
// width of a port's button.

#include <cstdint>
#include <vector>

#include <wx/colour.h>
#include <wx/string.h>

#include "supervision/ThreadEvents.h"

// The colour of what needs someone: a port's frame, a low free space.
inline const wxColour kWarningColour(214, 40, 40);

// "12.4 GB", "310 MB", "0 MB" (powers of 1024, as the system shows sizes).
wxString SizeText(std::uint64_t bytes);

// "45%" of the run's bytes (never 100% before the last byte).
wxString ShareText(const ByteProgress& progress);

// "残り 40秒", "残り 3分20秒", "残り 1時間05分"; "残り 計算中" while it cannot
// be told yet.
wxString TimeLeftText(const ByteProgress& progress);

// The run's share in thousandths, for the progress bar.
int ShareInThousandths(const ByteProgress& progress);

// The line folded into pieces of at most `width` columns (a wide character
// takes two), at blanks where there are some.
std::vector<wxString> FoldLine(const wxString& line, int width);
