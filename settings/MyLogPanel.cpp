#include "settings/MyLogPanel.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "platform/PathText.h"
#include "platform/System.h"
#include "settings/Logging.h"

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

    // The chain becomes the active target and passes every record on to the
    // file target that was active before.
    chain_ = new wxLogChain(new wxLogTextCtrl(text_));
}

MyLogPanel::~MyLogPanel()
{
    // Take the tab's target out before the text control goes: deleting the
    // chain makes the file target active again and deletes the tab target.
    if (wxLog::GetActiveTarget() == chain_) {
        delete chain_;
    } else {
        // Someone stacked another target on top; keep the chain alive but
        // stop it from writing into the control that is about to vanish.
        chain_->SetLog(nullptr);
    }
}

void MyLogPanel::OnButtonClear(wxCommandEvent&)
{
    text_->Clear();
}

void MyLogPanel::OnButtonOpenFolder(wxCommandEvent&)
{
    platform::OpenInFileManager(PathFromText(LogFolder));
}
