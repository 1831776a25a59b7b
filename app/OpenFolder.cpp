/*
 * Warns in a modal message box, with the path on its own line.
 */
#include "app/OpenFolder.h"

#include <wx/msgdlg.h>

void ShowNoOpener(wxWindow* parent, const wxString& path)
{
    wxMessageBox(wxString::Format(L"フォルダを開くプログラムが見つかりません\n%s", path), L"フォルダを開く",
                 wxOK | wxICON_WARNING, parent);
}
