#include "app/MyLogPanel.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "platform/PathText.h"
#include "platform/System.h"
#include "app/OpenFolder.h"
#include "logging/Logging.h"

MyLogPanel::MyLogPanel(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY);
    auto* clear = new wxButton(this, wxID_ANY, L"クリア");
    auto* open = new wxButton(this, wxID_ANY, L"ログフォルダを開く");

    auto* buttons = new wxBoxSizer(wxVERTICAL);
    buttons->Add(clear, 0, wxALIGN_LEFT);
    buttons->Add(open, 0, wxALIGN_LEFT);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(text_, 1, wxEXPAND);
    row->Add(buttons, 0, wxALIGN_TOP);
    SetSizer(row);

    clear->Bind(wxEVT_BUTTON, &MyLogPanel::OnButtonClear, this);
    open->Bind(wxEVT_BUTTON, &MyLogPanel::OnButtonOpenFolder, this);

    // Every line written to the daily file from now on is shown here too, in
    // the file's order, and only ever on the main thread.
    writer_ = ProcessLogWriter();
    if (writer_)
        writer_->ShowIn(this, [text = text_](const wxString& line) { text->AppendText(line + wxS('\n')); });
}

MyLogPanel::~MyLogPanel()
{
    // The feed stops before the text control goes: no line is shown in a
    // destroyed control.
    if (writer_)
        writer_->StopShowing(this);
}

void MyLogPanel::OnButtonClear(wxCommandEvent&)
{
    text_->Clear();
}

void MyLogPanel::OnButtonOpenFolder(wxCommandEvent&)
{
    if (!platform::OpenInFileManager(PathFromText(LogFolder)))
        ShowNoOpener(this, LogFolder);
}
