/*
 * Builds a grid of dock groups with eight framed buttons each and keeps one PortSlot per button in
 * slots_. The constructor ties the slots to their controls; from then on a slot's fields are the
 * source, and Render turns them into label, progress bar and frame colour. FindSlot hands out a
 * slot by dock and port number, and Counts sums the same fields that Render shows. A click is
 * traced back to its slot by the button's id and opens a modal dialog on it.
 */
#include "app/MyListPanel.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "app/MyDialog.h"
#include "app/PortLabels.h"

namespace {

// Labels of the port boxes by grid position.
const char* const kPortLabels[8] = {"7", "5", "3", "1", "8", "6", "4", "2"};

// The frame's width around a button.
constexpr int kFrame = 4;

// Render and Counts share this test, so a run that is just starting is treated as collecting in
// both.
bool Collecting(PortState state)
{
    return state == PortState::Collecting || state == PortState::CollectStart;
}

}  // namespace

MyListPanel::MyListPanel(wxWindow* parent, int docks, MyConfig* config, RequestQueue* requests)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      config_(config),
      requests_(requests),
      docks_(std::clamp(docks, 0, kMaxDocks))
{
    // Every group gets the queue, even those past docks_, whose slots keep a null button.
    for (auto& group : slots_)
        for (PortSlot& slot : group)
            slot.requests = requests_;

    // Two groups to a row, rounded up: 3 docks give (3 + 1) / 2 = 2 rows of 2 columns, with the
    // last cell empty.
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
            // The frame: a panel a few pixels larger than the button, in the
            // warning colour while the port needs someone.
            auto* frame = new wxPanel(port_box->GetStaticBox(), wxID_ANY);
            auto* button = new wxButton(frame, wxWindow::NewControlId(), L"未接続", wxDefaultPosition, button_size,
                                        wxBU_LEFT | wxBU_TOP);
            button->SetFont(font);
            // A disabled button sends no click, so no dialog opens for the port until the button
            // is enabled.
            button->Disable();
            button->Bind(wxEVT_BUTTON, &MyListPanel::OnButton, this);
            // The range of 1000 matches ShareInThousandths, whose result Render passes on
            // unscaled.
            auto* gauge = new wxGauge(frame, wxID_ANY, 1000, wxDefaultPosition, wxSize(-1, 6),
                                      wxGA_HORIZONTAL | wxGA_SMOOTH);
            gauge->Hide();
            auto* inside = new wxBoxSizer(wxVERTICAL);
            inside->Add(button, 1, wxEXPAND | wxALL, kFrame);
            inside->Add(gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kFrame);
            frame->SetSizer(inside);
            port_box->Add(frame, 1, wxEXPAND);

            // Indexed by grid cell, not by port number; FindSlot does the translation.
            PortSlot& slot = slots_[dock - 1][position];
            slot.button_id = button->GetId();
            slot.button = button;
            slot.frame = frame;
            slot.gauge = gauge;
            slot.label = L"未接続";
            // The label is folded to the button's width: again when it changes.
            button->Bind(wxEVT_SIZE, [this, &slot](wxSizeEvent& event) {
                event.Skip();
                // Render may set the label and lay out the frame, so it waits until the size event
                // is finished. The captured reference stays valid because slots_ is a fixed array
                // inside the panel.
                CallAfter([this, &slot] { Render(slot); });
            });
            grid->Add(port_box, 1, wxEXPAND | wxALL, 5);
        }
        group->Add(grid, 1, wxEXPAND);
        outer->Add(group, 1, wxEXPAND | wxALL, 5);
    }
    SetSizer(outer);
}

PortSlot* MyListPanel::FindSlot(int dock_no, int port_no)
{
    // Docks and ports count from 1. The bound is docks_, not kMaxDocks, so a slot without controls
    // is not handed out.
    if (dock_no < 1 || dock_no > docks_ || port_no < 1 || port_no > 8)
        return nullptr;
    // Port 2 gives PortGridOrder[1] = 7, the last cell, which kPortLabels names "2"; the two
    // tables must change together.
    return &slots_[dock_no - 1][PortGridOrder[port_no - 1]];
}

void MyListPanel::Render(PortSlot& slot)
{
    if (!slot.button)
        return;
    // Columns that fit the button: a wide character is two.
    const int wide = std::max(slot.button->GetTextExtent(L"あ").x, 1);
    // With a button 200 pixels wide and a wide character of 16, (200 - 36) * 2 / 16 gives 20
    // columns. The floor of 8 keeps a tiny button from folding to nothing, and the minimum of 1
    // above prevents a division by zero.
    const int columns = std::max((slot.button->GetSize().x - 36) * 2 / wide, 8);
    std::vector<wxString> extra;
    const auto add = [&](const wxString& line) {
        if (line.empty())
            return;
        for (const wxString& piece : FoldLine(line, columns))
            extra.push_back(piece);
    };
    const bool holds = HoldsCamera(slot.status) && slot.note.cause != PortCause::None;
    if (holds) {
        add(ShortCause(slot.note.cause, slot.note.detail));
        add(TextOfCause(slot.note.cause).action);
    }
    // Also guards the dereferences of slot.bytes below: a run whose bytes are not known yet shows
    // neither text nor bar.
    const bool collecting = Collecting(slot.status) && slot.bytes;
    if (collecting)
        add(ShareText(*slot.bytes) + " " + TimeLeftText(*slot.bytes));

    wxString label = slot.label;
    for (const wxString& line : extra)
        label += "\n" + line;
    // An unchanged label is left alone, which spares the button a needless repaint.
    if (slot.button->GetLabel() != label)
        slot.button->SetLabel(label);

    if (slot.gauge) {
        if (collecting)
            slot.gauge->SetValue(ShareInThousandths(*slot.bytes));
        // Showing or hiding the bar changes the room left for the button, so the frame is laid out
        // again. That can resize the button and bring a second Render, which ends here because the
        // visibility then matches.
        if (slot.gauge->IsShown() != collecting) {
            slot.gauge->Show(collecting);
            slot.frame->Layout();
        }
    }
    // UseBgCol tells whether a colour of its own is set on the frame, and wxNullColour takes it
    // away again, so the frame itself remembers what was last shown.
    if (slot.frame && slot.frame->UseBgCol() != slot.attention) {
        slot.frame->SetBackgroundColour(slot.attention ? kWarningColour : wxNullColour);
        slot.frame->Refresh();
    }
}

StationCounts MyListPanel::Counts() const
{
    StationCounts counts;
    for (int dock = 0; dock < docks_; ++dock)
        for (const PortSlot& slot : slots_[dock]) {
            // An empty port adds to no count, so the others cannot exceed docked. They may
            // overlap: a collecting port with attention set raises docked, collecting and
            // attention.
            if (slot.status == PortState::Empty)
                continue;
            ++counts.docked;
            if (Collecting(slot.status))
                ++counts.collecting;
            if (slot.status == PortState::Done)
                ++counts.done;
            if (slot.attention)
                ++counts.attention;
        }
    return counts;
}

void MyListPanel::OnButton(wxCommandEvent& event)
{
    for (int dock = 0; dock < docks_; ++dock)
        for (PortSlot& slot : slots_[dock])
            if (slot.button && slot.button_id == event.GetId()) {
                // ShowModal runs its own event loop, so the slot can change while the dialog is
                // open; the dialog and the panel refer to the same record.
                MyDialog dialog(this, slot, requests_);
                dialog.ShowModal();
                return;
            }
}
