#pragma once
// Carries out the reporting part of a port step: its log line and its event
// to the window (after the table lock is released).

#include <wx/string.h>

#include "supervision/PortAddress.h"
#include "supervision/PortLifecycle.h"
#include "supervision/ThreadEvents.h"

// Logs the step's line with the port's prefix and posts its event. `text`
// is what an identity or count event carries.
// `note` goes with the event (the cause of a hold or an end).
void ReportPortStep(EventSink& events, PortAddress address, const PortStep& step,
                    const wxString& text = wxString(), const PortNote& note = {});
