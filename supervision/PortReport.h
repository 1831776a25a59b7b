#pragma once
// Carries out the parts of a port step that every worker carries out the
// same way: committing it to the record under the table lock, and, after the
// lock is released, its log line and its event to the window.

#include <wx/string.h>

#include "supervision/PortAddress.h"
#include "supervision/PortLifecycle.h"
#include "supervision/ThreadEvents.h"

class PortRecord;
struct SharedPorts;

// Takes the table lock, asks the port lifecycle for the step of `what` at
// the record and commits its state part (a removal is the USB thread's to
// carry out). Returns the step, to be reported once the lock is released.
PortStep CommitHappening(SharedPorts& ports, PortRecord& record, PortHappening what,
                         const wxString& detail = wxString());

// Logs the step's line with the port's prefix and posts its event. `text`
// is what an identity or count event carries.
void ReportPortStep(EventSink& events, PortAddress address, const PortStep& step,
                    const wxString& text = wxString());
