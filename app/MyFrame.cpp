#include "app/MyFrame.h"

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "platform/System.h"
#include "settings/MyConfig.h"
#include "settings/MyLogPanel.h"

MyFrame::MyFrame(const wxString& title, MyConfig* config)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(1152, 648),
              wxDEFAULT_FRAME_STYLE),
      config_(config),
      stay_awake_(std::make_unique<platform::SleepInhibitor>())
{
    if (const wxIcon icon = platform::ApplicationIcon(); icon.IsOk())
        SetIcon(icon);

    if (config_->suppress_auto_suspend == L"はい")
        stay_awake_requested_ = stay_awake_->Acquire(wxEmptyString);

    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);

    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL | wxNO_BORDER);
    notebook_ = new wxNotebook(panel, wxID_ANY);
    // The dock list and the settings tab come with the USB thread and the
    // settings work; until then their pages are empty.
    notebook_->AddPage(new wxPanel(notebook_), L"一覧");
    notebook_->AddPage(new wxPanel(notebook_), L"設定");
    notebook_->AddPage(new MyLogPanel(notebook_), L"ログ");
    notebook_->SetSize(GetClientSize());
    notebook_->SetSelection(0);

    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(notebook_, 1, wxEXPAND);
    panel->SetSizer(box);
}

MyFrame::~MyFrame()
{
    if (stay_awake_requested_)
        stay_awake_->Release();
}

void MyFrame::OnClose(wxCloseEvent& event)
{
    if (event.CanVeto()) {
        wxMessageDialog confirm(this, L"本当に終了しますか？", L"終了",
                                wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        if (confirm.ShowModal() != wxID_YES) {
            event.Veto();
            return;
        }
    }
    wxLogMessage(L"アプリケーションを終了します");
    Destroy();
}
