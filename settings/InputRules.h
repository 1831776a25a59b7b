#pragma once
// Character rule shared by the operator's ID and password fields.

#include <wx/string.h>

// True when every character is an ASCII letter or digit (an empty text
// passes). Checked character by character, so that a trailing line break is
// refused as well.
inline bool IsHalfWidthAlphanumeric(const wxString& text)
{
    for (const wxUniChar c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum)
            return false;
    }
    return true;
}
