#pragma once
// The line under the notebook: how many cameras are docked, collecting,
// done and needing someone, the bytes collected today, and the save
// folder's free space, in the warning colour when it is below what the
// largest camera of the day needed.

#include <cstdint>
#include <optional>

#include <wx/panel.h>

#include "app/MyListPanel.h"

class wxStaticText;

class MyStatusBar : public wxPanel {
public:
    // The least free space that is not warned of before any camera was seen.
    static constexpr std::uint64_t kLeastRoom = std::uint64_t{2} << 30;

    explicit MyStatusBar(wxWindow* parent);

    void ShowCounts(const StationCounts& counts);
    void ShowCollectedToday(std::uint64_t bytes);
    // `needed`: the largest run of the day, in bytes.
    void ShowFreeSpace(std::optional<std::uint64_t> free, std::uint64_t needed);

    wxStaticText* Docked() const { return docked_; }
    wxStaticText* Collecting() const { return collecting_; }
    wxStaticText* Done() const { return done_; }
    wxStaticText* Attention() const { return attention_; }
    wxStaticText* Today() const { return today_; }
    wxStaticText* FreeSpace() const { return free_; }
    // Whether the free space is shown in the warning colour.
    bool FreeSpaceLow() const { return free_low_; }

private:
    wxStaticText* docked_;
    wxStaticText* collecting_;
    wxStaticText* done_;
    wxStaticText* attention_;
    wxStaticText* today_;
    wxStaticText* free_;
    bool free_low_ = false;
};
