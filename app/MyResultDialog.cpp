/*
 * Shows the answer to a camera request in a small modeless window that destroys itself when it is
 * closed.
 */
#include "app/MyResultDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

MyResultDialog::MyResultDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, L"設定", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    text_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    auto* line = new wxStaticLine(this, wxID_ANY);
    auto* close = new wxButton(this, wxID_CANCEL, L"閉じる");

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(close);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(text_, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    column->Add(line, 0, wxEXPAND | wxALL, 5);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizer(column);

    close->Bind(wxEVT_BUTTON, &MyResultDialog::OnButtonClose, this);
    Bind(wxEVT_CLOSE_WINDOW, &MyResultDialog::OnClose, this);
}

void MyResultDialog::ShowResult(const wxString& text)
{
    text_->SetLabel(text);
    // The text was empty when the window was built, so the size can only be worked out after the
    // label is set.
    GetSizer()->SetSizeHints(this);
    Fit();
    Centre(wxBOTH);
    Show();
}


void MyResultDialog::OnButtonClose(wxCommandEvent&)
{
    // In a modeless dialog the default handling of a cancel button only hides the window. This
    // handler replaces it, so that closed result windows do not pile up under their parent.
    Destroy();
}

void MyResultDialog::OnClose(wxCloseEvent&)
{
    // The close box too: the window is not kept for later.
    Destroy();
}
