/*
 * Shows the counts, the day's bytes and the free space as text fields in one row, split by
 * vertical lines. The constructor creates the fields empty and fills them through the three Show
 * methods, so the wording lives in one place. Each Show method lays the row out again, because a
 * new text changes its field's width.
 */
#include "app/MyStatusBar.h"

#include <algorithm>

#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "app/PortLabels.h"

MyStatusBar::MyStatusBar(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    const auto field = [&](const wxString& text) {
        auto* label = new wxStaticText(this, wxID_ANY, text);
        // No line before the first field; every later one gets a line on its left.
        if (!row->IsEmpty())
            row->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL), 0,
                     wxEXPAND | wxLEFT | wxRIGHT, 8);
        row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 3);
        return label;
    };
    // The order of these calls is the order on screen, and all six fields must exist before the
    // Show methods below use them.
    docked_ = field(wxString());
    collecting_ = field(wxString());
    done_ = field(wxString());
    attention_ = field(wxString());
    today_ = field(wxString());
    row->AddStretchSpacer();
    free_ = field(wxString());
    auto* border = new wxBoxSizer(wxHORIZONTAL);
    border->Add(row, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);
    SetSizer(border);
    ShowCounts({});
    ShowCollectedToday(0);
    ShowFreeSpace(std::nullopt, 0);
}

void MyStatusBar::ShowCounts(const StationCounts& counts)
{
    docked_->SetLabel(wxString::Format(L"接続 %d台", counts.docked));
    collecting_->SetLabel(wxString::Format(L"収集中 %d台", counts.collecting));
    done_->SetLabel(wxString::Format(L"完了 %d台", counts.done));
    attention_->SetLabel(wxString::Format(L"要対応 %d台", counts.attention));
    // Bold and in the warning colour while a port needs someone.
    wxFont font = GetFont();
    // The font starts from the panel's own each time, so the bold goes away once the count is back
    // to 0.
    if (counts.attention > 0) {
        font.SetWeight(wxFONTWEIGHT_BOLD);
        attention_->SetForegroundColour(kWarningColour);
    } else {
        attention_->SetForegroundColour(wxNullColour);
    }
    attention_->SetFont(font);
    Layout();
}

void MyStatusBar::ShowCollectedToday(std::uint64_t bytes)
{
    today_->SetLabel(wxString::Format(L"本日の収集 %s", SizeText(bytes)));
    Layout();
}

void MyStatusBar::ShowFreeSpace(std::optional<std::uint64_t> free, std::uint64_t needed)
{
    // With needed at 0 the limit is kLeastRoom; a larger run raises it. Space equal to the limit
    // is not low, and neither is an unknown one.
    free_low_ = free && *free < std::max(needed, kLeastRoom);
    free_->SetLabel(free ? wxString::Format(L"保存先の空き %s", SizeText(*free)) : wxString(L"保存先の空き 不明"));
    if (free_low_) {
        free_->SetBackgroundColour(kWarningColour);
        free_->SetForegroundColour(*wxWHITE);
    } else {
        free_->SetBackgroundColour(wxNullColour);
        free_->SetForegroundColour(wxNullColour);
    }
    free_->Refresh();
    Layout();
}
