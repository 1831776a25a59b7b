#pragma once
// Finding and working the controls of a window the way an operator sees them.

#include <vector>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "tests/support/ModalDriver.h"

// Every descendant of the given kind, in creation order, depth first.
template <typename Control>
std::vector<Control*> All(wxWindow* parent)
{
    std::vector<Control*> found;
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* control = dynamic_cast<Control*>(child))
            found.push_back(control);
        for (Control* inner : All<Control>(child))
            found.push_back(inner);
    }
    return found;
}

// The group box with this label.
inline wxStaticBox* Group(wxWindow* parent, const wxString& label)
{
    for (wxStaticBox* box : All<wxStaticBox>(parent))
        if (box->GetLabel() == label)
            return box;
    return nullptr;
}

inline wxButton* ButtonLabelled(wxWindow* parent, const wxString& label)
{
    if (!parent)
        return nullptr;
    for (wxButton* button : All<wxButton>(parent))
        if (button->GetLabel() == label)
            return button;
    return nullptr;
}

// The labels of the static texts, in creation order.
inline std::vector<wxString> Texts(wxWindow* parent)
{
    std::vector<wxString> texts;
    for (wxStaticText* text : All<wxStaticText>(parent))
        texts.push_back(text->GetLabel());
    return texts;
}

inline void Click(wxButton* button)
{
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// Lets the toolkit run until the condition holds or about two seconds pass.
template <typename Condition>
bool RunUntil(Condition condition)
{
    for (int i = 0; i < 200 && !condition(); ++i) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    return condition();
}

// Lets the toolkit run for a while.
inline void Pump(int milliseconds)
{
    const wxLongLong end = wxGetLocalTimeMillis() + milliseconds;
    while (wxGetLocalTimeMillis() < end) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
}

// Runs idle processing, where windows that were destroyed are deleted.
inline bool Deleted(const wxWeakRef<wxWindow>& window)
{
    return RunUntil([&] {
        wxTheApp->ProcessIdle();
        return !window;
    });
}
