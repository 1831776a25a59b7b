/*
 * Splits a happening into a locked half and an unlocked one. Facts, lookup and commit share one
 * hold of the table lock, so the step fits the state it was computed from; reporting then needs
 * only the returned copy, not the record.
 */
#include "supervision/PortReport.h"

#include <mutex>

#include <wx/log.h>

#include "supervision/PortTable.h"
#include "supervision/SharedPorts.h"

PortStep CommitHappening(SharedPorts& ports, PortRecord& record, PortHappening what, const wxString& detail)
{
    std::lock_guard lock(ports.PortTableLock);
    const PortStep step = NextPortStep(record.Facts(ports.intake_closed), what, detail);
    // A removal step carries Empty, which is no record state, so the record keeps its old one.
    if (!step.remove)
        record.Commit(step);
    return step;
}

void ReportPortStep(EventSink& events, PortAddress address, const PortStep& step, const wxString& text)
{
    if (!step.log.empty())
        wxLogMessage("%s", address.LogPrefix() + step.log);
    switch (step.event) {
    case PortEventText::None:
        break;
    case PortEventText::Absent:
        // The shown state can differ from the stored one: IdAccepted stores Detected (2) but posts
        // Checking (6).
        PostPortState(events, address, step.EventState());
        break;
    case PortEventText::Identity:
    case PortEventText::Count:
        PostPortState(events, address, step.EventState(), text);
        break;
    case PortEventText::Empty:
        PostPortState(events, address, step.EventState(), wxString());
        break;
    }
}
