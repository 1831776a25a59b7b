#pragma once
// Value of the configuration file's data entry: the XML document of the
// settings as standard Base64 of its UTF-8 bytes, so the INI file itself only
// ever holds plain ASCII.

#include <wx/string.h>

// UTF-8 bytes of the text, then standard Base64 ("=" padding, no line
// breaks).
wxString EncodeConfigData(const wxString& xml);

// Reverses EncodeConfigData. Every non-ASCII character of the value counts as
// "_", and the Base64 is decoded strictly: any character outside the alphabet,
// white space and line breaks included, and a missing padding are errors. The
// bytes must then be well-formed UTF-8. Returns false on any error and leaves
// xml unchanged.
bool DecodeConfigData(const wxString& value, wxString& xml);
