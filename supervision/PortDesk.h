#pragma once
// The one writer of the port table: commits what happened at a port as the
// port lifecycle says (the state, the change of mode awaited, the camera's
// device, the IDs released), reports it to the log and the window, starts a
// collection whose volume was found, and takes a record out of the table
// when its camera has gone. The USB thread owns the one desk of the
// application and is the only thread that calls it; what the volume scanner
// and the collections have to say reaches it as news (EngineInbox.h).
//
// A record that goes never waits for its collection: a run still going is
// asked to stop and set aside; it is joined once it has ended, or when the
// application ends.

#include <cstddef>
#include <functional>
#include <memory>

#include <wx/string.h>

#include "supervision/EngineInbox.h"
#include "supervision/PortCauses.h"
#include "supervision/PortLifecycle.h"

class PortRecord;
struct SharedPorts;
struct libusb_device;

class PortDesk {
public:
    explicit PortDesk(SharedPorts& ports) : ports_(ports) {}

    struct Outcome {
        PortStep step;
        std::unique_ptr<PortRecord> gone;  // the record, when the step took it out of the table
    };
    // Commits what happened at the record's port and reports it. A record
    // taken out is handed back (already reported), its collection set
    // aside. `camera`: the device seen at the port, for a step that takes it.
    Outcome Commit(PortRecord& record, PortHappening what, const wxString& text = wxString(),
                   const wxString& detail = wxString(), libusb_device* camera = nullptr);

    // Commits the workers' news in the order it came. `commit` carries out
    // each happening (the USB thread's own Commit with what it does
    // besides); a step that starts a collection starts it.
    // Returns how many items of news there were.
    using Committer = std::function<PortStep(PortRecord&, PortHappening, const wxString& text, const wxString& detail)>;
    std::size_t TakeNews(const Committer& commit);
    std::size_t TakeNews();

    // Starts the run of a record whose volume was found.
    void StartCollection(PortRecord& record, const CollectionOrder& order, const Committer& commit);

    // Joins the collections set aside once they have ended; true while any
    // is still running.
    bool ReapEndedRuns();

private:
    // A collection asks for the turn to change its camera's mode, or gives
    // it back.
    void TakeTurnNews(const PortNews& news);

    SharedPorts& ports_;
    // The cause the news being taken names, for the first commit it makes.
    PortCause news_cause_ = PortCause::None;
};
