#include "supervision/PortReport.h"

#include <mutex>

#include <wx/log.h>

void ReportPortStep(EventSink& events, PortAddress address, const PortStep& step, const wxString& text,
                    const PortNote& note)
{
    if (!step.log.empty())
        wxLogMessage("%s", address.LogPrefix() + step.log);
    switch (step.event) {
    case PortEventText::None:
        break;
    case PortEventText::Absent:
        PostPortState(events, address, step.EventState(), std::nullopt, note);
        break;
    case PortEventText::Identity:
    case PortEventText::Count:
        PostPortState(events, address, step.EventState(), text, note);
        break;
    case PortEventText::Empty:
        PostPortState(events, address, step.EventState(), wxString(), note);
        break;
    }
}
