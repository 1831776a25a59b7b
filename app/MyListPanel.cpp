/*
 * Lays out one group of eight port buttons per dock and keeps a PortSlot for each button. Slots
 * are stored by grid position, while the rest of the program speaks of dock and port numbers
 * starting at 1; FindSlot translates between the two. MyFrame changes buttons and texts through
 * the slots it gets there, and a click passes the same slot to MyDialog.
 */
#include "app/MyListPanel.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "app/MyDialog.h"

namespace {

// Labels of the port boxes by grid position.
const char* const kPortLabels[8] = {"7", "5", "3", "1", "8", "6", "4", "2"};

}  // namespace

MyListPanel::MyListPanel(wxWindow* parent, int docks, MyConfig* config, RequestQueue* requests)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      config_(config),
      requests_(requests),
      docks_(std::clamp(docks, 0, kMaxDocks))
{
    for (auto& group : slots_)
        for (PortSlot& slot : group)
            slot.requests = requests_;

    // Two or more docks share two columns, with the rows rounded up: 2 docks give one row, 3 docks
    // give (3 + 1) / 2 = 2 rows with one cell free.
    const int rows = docks_ == 0 ? 0 : docks_ == 1 ? 1 : (docks_ + 1) / 2;
    const int cols = docks_ == 0 ? 0 : docks_ == 1 ? 1 : 2;
    auto* outer = new wxFlexGridSizer(rows, cols, 0, 0);
    for (int r = 0; r < rows; ++r)
        outer->AddGrowableRow(r, 1);
    for (int c = 0; c < cols; ++c)
        outer->AddGrowableCol(c, 1);

    const wxSize button_size = docks_ == 1 ? wxSize(200, 200) : wxSize(100, 100);
    wxFont font = GetFont();
    if (docks_ == 1)
        font.SetPointSize(font.GetPointSize() * 2);

    for (int dock = 1; dock <= docks_; ++dock) {
        auto* group = new wxStaticBoxSizer(wxVERTICAL, this, wxString::Format(L"ドッキングステーション %d", dock));
        auto* grid = new wxGridSizer(2, 4, 0, 0);
        for (int position = 0; position < 8; ++position) {
            auto* port_box = new wxStaticBoxSizer(wxVERTICAL, group->GetStaticBox(), kPortLabels[position]);
            auto* button = new wxButton(port_box->GetStaticBox(), wxWindow::NewControlId(), L"未接続",
                                        wxDefaultPosition, button_size, wxBU_LEFT | wxBU_TOP);
            button->SetFont(font);
            // A button stays disabled until a status report enables it.
            button->Disable();
            button->Bind(wxEVT_BUTTON, &MyListPanel::OnButton, this);
            port_box->Add(button, 1, wxSHAPED);

            PortSlot& slot = slots_[dock - 1][position];
            slot.button_id = button->GetId();
            slot.button = button;
            grid->Add(port_box, 1, wxSHAPED | wxALL, 5);
        }
        group->Add(grid, 1, wxEXPAND);
        outer->Add(group, 0, wxALIGN_CENTER | wxALL, 5);
    }
    SetSizer(outer);
}

// Port 1 has grid position PortGridOrder[0] = 3, which is the box labelled "1"; port 8 has
// position 4, labelled "8". The order table and kPortLabels have to be changed together.
PortSlot* MyListPanel::FindSlot(int dock_no, int port_no)
{
    if (dock_no < 1 || dock_no > docks_ || port_no < 1 || port_no > 8)
        return nullptr;
    return &slots_[dock_no - 1][PortGridOrder[port_no - 1]];
}

void MyListPanel::OnButton(wxCommandEvent& event)
{
    // All buttons share this handler, so the slot is found by the window ID stored when its button
    // was created.
    for (int dock = 0; dock < docks_; ++dock)
        for (PortSlot& slot : slots_[dock])
            if (slot.button && slot.button_id == event.GetId()) {
                MyDialog dialog(this, slot, requests_);
                dialog.ShowModal();
                return;
            }
}
