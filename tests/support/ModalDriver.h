#pragma once
// Answers the modal dialogs that a test opens, in-process: each dialog that
// enters its modal loop is recorded and, once it is on the screen, handed to
// the next step of the test's script. Native GTK message boxes are answered
// with gtk_dialog_response, generic dialogs by pressing their buttons.
// Link GTK 3 for gtk_*.

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

class ModalDriver : public wxModalDialogHook {
public:
    struct Seen {
        wxString title;
        wxString message;  // of a message box, or the first static text
        long style = 0;    // of a message box
        bool has_parent = false;
    };
    using Step = std::function<void(wxDialog*)>;

    ModalDriver() { Register(); }
    ~ModalDriver() override { Unregister(); }

    // The next modal dialog to open runs this step once it is on the screen.
    // A dialog without a step is cancelled (a message box gets OK).
    ModalDriver& Then(Step step)
    {
        steps_.push_back(std::move(step));
        return *this;
    }

    const std::vector<Seen>& seen() const { return seen_; }
    void ClearSeen() { seen_.clear(); }
    bool AllStepsUsed() const { return steps_.empty(); }

    // Presses a button of a dialog the way a click does.
    static void Press(wxWindow* window, int id)
    {
        wxWindow* button = window->FindWindow(id);
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button ? button : window);
        (button ? button : window)->GetEventHandler()->ProcessEvent(click);
    }

    static Step Ok() { return Answer(wxID_OK); }
    static Step Cancel() { return Answer(wxID_CANCEL); }
    // Types the text into a text entry dialog (password dialogs included) and
    // presses OK.
    static Step Type(const wxString& text)
    {
        return [text](wxDialog* dialog) {
            if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog))
                entry->SetValue(text);
            Press(dialog, wxID_OK);
        };
    }

protected:
    int Enter(wxDialog* dialog) override
    {
        Seen seen{dialog->GetTitle(), {}, 0, dialog->GetParent() != nullptr};
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            seen.message = box->GetMessage();
            seen.style = box->GetMessageDialogStyle();
        } else if (wxStaticText* text = FindFirst<wxStaticText>(dialog)) {
            seen.message = text->GetLabel();
        }
        seen_.push_back(seen);

        Step step = Cancel();
        if (!steps_.empty()) {
            step = std::move(steps_.front());
            steps_.pop_front();
        }
        pending_.push_back(std::make_unique<Pending>(dialog, std::move(step)));
        return wxID_NONE;  // show it for real
    }

    void Exit(wxDialog* dialog) override
    {
        // Kept until the driver goes: Exit can run inside the step's timer.
        for (auto& pending : pending_)
            if (pending->dialog == dialog)
                pending->Finish();
    }

private:
    static Step Answer(int id)
    {
        return [id](wxDialog* dialog) {
            if (dynamic_cast<wxMessageDialogBase*>(dialog)) {
                const int response = id == wxID_OK ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL;
                gtk_dialog_response(GTK_DIALOG(static_cast<GtkWidget*>(dialog->GetHandle())), response);
            } else {
                Press(dialog, id);
            }
        };
    }

    template <typename Control>
    static Control* FindFirst(wxWindow* parent)
    {
        for (wxWindow* child : parent->GetChildren()) {
            if (auto* control = dynamic_cast<Control*>(child))
                return control;
            if (Control* inner = FindFirst<Control>(child))
                return inner;
        }
        return nullptr;
    }

    // One dialog in its modal loop, waiting to be on the screen.
    struct Pending : wxEvtHandler {
        Pending(wxDialog* d, Step s) : dialog(d), step(std::move(s)), timer(this)
        {
            Bind(wxEVT_TIMER, &Pending::OnTimer, this);
            timer.StartOnce(30);
        }
        void Finish()
        {
            timer.Stop();
            dialog = nullptr;
        }
        void OnTimer(wxTimerEvent&)
        {
            if (!dialog)
                return;
            bool shown = dialog->IsShownOnScreen();
            if (dynamic_cast<wxMessageDialogBase*>(dialog)) {
                auto* widget = static_cast<GtkWidget*>(dialog->GetHandle());
                shown = widget && gtk_widget_get_mapped(widget);
            }
            if (!shown) {
                timer.StartOnce(30);
                return;
            }
            Step run = std::move(step);
            run(dialog);
        }
        wxDialog* dialog;
        Step step;
        wxTimer timer;
    };

    std::deque<Step> steps_;
    std::vector<Seen> seen_;
    std::vector<std::unique_ptr<Pending>> pending_;
};
