#pragma once
// Root folder of the collected recordings. Start-up writes it once, before any
// worker thread exists; afterwards it is only read, so readers need no lock.

#include <wx/string.h>

extern wxString SaveFolder;
