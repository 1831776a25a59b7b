// Runs the application's real start-up with a scripted operator.
//
// Every modal dialog is reported on standard output as
//   dialog<TAB><title><TAB><message with line breaks as \n>
// and answered with the next entry of TESRIN_DRIVER_SCRIPT, a ';'-separated
// list of: ok | cancel | yes | no | hold | password:<text> | folder:<path>.
// "hold" leaves the dialog open (the test kills the process).
// After start-up the driver prints "oninit<TAB>1" or "oninit<TAB>0"; when the
// main window is up it prints "frame<TAB><title><TAB><tab labels, comma-separated>",
// asks the window to close (the confirmation takes the next answer) and, if the
// close was refused, prints "close refused" and closes it without asking.

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/filepicker.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include "app/MyApp.h"
#include "app/MyFrame.h"

namespace {

void Report(const wxString& kind, const wxString& a = {}, const wxString& b = {})
{
    wxString line = kind;
    if (!a.empty() || !b.empty())
        line += "\t" + a + "\t" + b;
    line.Replace("\n", "\\n");
    std::printf("%s\n", line.utf8_str().data());
    std::fflush(stdout);
}

std::deque<std::string> ReadScript()
{
    std::deque<std::string> answers;
    const char* env = std::getenv("TESRIN_DRIVER_SCRIPT");
    std::string script = env ? env : "";
    size_t start = 0;
    while (start <= script.size() && !script.empty()) {
        size_t end = script.find(';', start);
        if (end == std::string::npos)
            end = script.size();
        answers.push_back(script.substr(start, end - start));
        start = end + 1;
    }
    return answers;
}

// Presses a button of a generic dialog the way a click does.
void Press(wxDialog* dialog, int id)
{
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(dialog->FindWindow(id));
    dialog->GetEventHandler()->ProcessEvent(click);
}

template <typename Control>
Control* FindFirst(wxWindow* parent)
{
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* control = dynamic_cast<Control*>(child))
            return control;
        if (Control* inner = FindFirst<Control>(child))
            return inner;
    }
    return nullptr;
}

class ScriptedOperator : public wxModalDialogHook, public wxEvtHandler {
public:
    ScriptedOperator() : answers_(ReadScript()), timer_(this)
    {
        Bind(wxEVT_TIMER, &ScriptedOperator::OnTimer, this);
        Register();
    }

protected:
    int Enter(wxDialog* dialog) override
    {
        wxString message;
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
            message = box->GetMessage();
        else if (wxStaticText* text = FindFirst<wxStaticText>(dialog))
            message = text->GetLabel();
        Report("dialog", dialog->GetTitle(), message);

        dialog_ = dialog;
        answer_ = answers_.empty() ? "cancel" : answers_.front();
        if (!answers_.empty())
            answers_.pop_front();
        timer_.StartOnce(50);
        return wxID_NONE;  // show it for real
    }

    void Exit(wxDialog*) override
    {
        timer_.Stop();
        dialog_ = nullptr;
    }

private:
    void OnTimer(wxTimerEvent&)
    {
        if (!dialog_ || answer_ == "hold")
            return;
        if (dynamic_cast<wxMessageDialogBase*>(dialog_)) {
            // A native message box: answer it once it is on the screen.
            auto* widget = static_cast<GtkWidget*>(dialog_->GetHandle());
            if (!widget || !gtk_widget_get_mapped(widget)) {
                timer_.StartOnce(50);
                return;
            }
            const int response = answer_ == "yes"  ? GTK_RESPONSE_YES
                                 : answer_ == "no" ? GTK_RESPONSE_NO
                                                   : GTK_RESPONSE_OK;
            gtk_dialog_response(GTK_DIALOG(widget), response);
            return;
        }
        if (!dialog_->IsShownOnScreen()) {
            timer_.StartOnce(50);
            return;
        }
        const auto colon = answer_.find(':');
        if (colon != std::string::npos) {
            const wxString value = wxString::FromUTF8(answer_.substr(colon + 1));
            if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog_))
                entry->SetValue(value);
            else if (auto* text = FindFirst<wxTextCtrl>(dialog_))
                text->ChangeValue(value);
            Press(dialog_, wxID_OK);
        } else {
            Press(dialog_, answer_ == "ok" ? wxID_OK : wxID_CANCEL);
        }
    }

    std::deque<std::string> answers_;
    wxTimer timer_;
    wxDialog* dialog_ = nullptr;
    std::string answer_;
};

class DriverApp : public MyApp {
public:
    bool OnInit() override
    {
        operator_ = std::make_unique<ScriptedOperator>();
        const bool ok = MyApp::OnInit();
        Report(ok ? "oninit\t1" : "oninit\t0");
        if (ok)
            CallAfter(&DriverApp::CloseMainWindow);
        return ok;
    }

    int OnExit() override
    {
        operator_.reset();
        return MyApp::OnExit();
    }

private:
    void CloseMainWindow()
    {
        auto* frame = dynamic_cast<MyFrame*>(GetTopWindow());
        if (!frame) {
            Report("no frame");
            ExitMainLoop();
            return;
        }
        wxString tabs;
        for (size_t i = 0; i < frame->Notebook()->GetPageCount(); ++i)
            tabs += (i ? "," : "") + frame->Notebook()->GetPageText(i);
        Report("frame", frame->GetTitle(), tabs);
        if (!frame->Close()) {
            Report("close refused");
            frame->Close(true);
        }
    }

    std::unique_ptr<ScriptedOperator> operator_;
};

}  // namespace

wxIMPLEMENT_APP(DriverApp);
