/*
 * Turns byte counts, a run's progress and long lines into short display texts, without keeping any
 * state. ShareText builds on ShareInThousandths, so the percentage and the bar agree. FoldLine
 * measures in the columns that Columns assigns to each character.
 */
#include "app/PortLabels.h"

#include <algorithm>

wxString SizeText(std::uint64_t bytes)
{
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mb >= 1024.0)
        return wxString::Format("%.1f GB", mb / 1024.0);
    return wxString::Format("%.0f MB", mb);
}

int ShareInThousandths(const ByteProgress& progress)
{
    // An empty run counts as complete, which also avoids dividing by zero.
    if (progress.total == 0)
        return 1000;
    const std::uint64_t done = std::min(progress.done, progress.total);
    const auto share = static_cast<int>(done * 1000 / progress.total);
    return done < progress.total ? std::min(share, 999) : 1000;
}

wxString ShareText(const ByteProgress& progress)
{
    // Rounds down: 999 thousandths give 99%.
    return wxString::Format("%d%%", ShareInThousandths(progress) / 10);
}

wxString TimeLeftText(const ByteProgress& progress)
{
    if (!progress.seconds_left)
        return L"残り 計算中";
    // A negative estimate shows as 0 seconds. 200 gives 3 minutes 20, and 3900 gives 1 hour 05.
    const std::int64_t s = std::max<std::int64_t>(*progress.seconds_left, 0);
    if (s < 60)
        return wxString::Format(L"残り %lld秒", static_cast<long long>(s));
    if (s < 3600)
        return wxString::Format(L"残り %lld分%02lld秒", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return wxString::Format(L"残り %lld時間%02lld分", static_cast<long long>(s / 3600),
                            static_cast<long long>(s % 3600 / 60));
}

namespace {

int Columns(wxUniChar c)
{
    // Everything from 0x1100 up counts as wide, half-width kana included.
    return c.GetValue() < 0x1100 ? 1 : 2;
}

}  // namespace

std::vector<wxString> FoldLine(const wxString& line, int width)
{
    std::vector<wxString> pieces;
    // At least 2, so that one wide character fits a piece.
    width = std::max(width, 2);
    wxString piece;
    int used = 0;
    int last_blank = -1;
    for (wxUniChar c : line) {
        const int w = Columns(c);
        if (used + w > width && !piece.empty()) {
            // The blank at the break is dropped and the rest opens the next piece: "abc def" at
            // width 5 gives "abc" and "def". A blank at index 0 is no break, as it would leave an
            // empty piece.
            if (last_blank > 0) {
                pieces.push_back(piece.Left(static_cast<size_t>(last_blank)));
                piece = piece.Mid(static_cast<size_t>(last_blank) + 1);
            } else {
                pieces.push_back(piece);
                piece.clear();
            }
            used = 0;
            for (wxUniChar k : piece)
                used += Columns(k);
            last_blank = -1;
        }
        if (c == ' ')
            last_blank = static_cast<int>(piece.length());
        piece += c;
        used += w;
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}
