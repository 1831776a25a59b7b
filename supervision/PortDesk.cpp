/*
 * Turns each reported happening into a committed, logged change of one port record. TakeNews
 * drains the inbox and passes every happening to a committer, by default Commit, while requests
 * about the turn go to TakeTurnNews. A step that starts a collection leads on to StartCollection,
 * and runs that outlast their record wait in ports_.ending for ReapEndedRuns. Writes to the table
 * and its records happen under PortTableLock, which is released before anything is reported or a
 * run is called.
 */
#include "supervision/PortDesk.h"

#include <mutex>
#include <utility>
#include <vector>

#include "supervision/PortReport.h"
#include "supervision/PortTable.h"
#include "supervision/SharedPorts.h"

PortDesk::Outcome PortDesk::Commit(PortRecord& record, PortHappening what, const wxString& text,
                                   const wxString& detail, libusb_device* camera)
{
    Outcome outcome;
    // Taken and cleared in one go, so a second commit made for the same news is reported without
    // this cause.
    const PortCause named = std::exchange(news_cause_, PortCause::None);
    {
        std::lock_guard lock(ports_.PortTableLock);
        // The facts are read and the step committed under one hold of the lock, so the step lands
        // on the state it was chosen for.
        outcome.step = NextPortStep(record.Facts(ports_.intake_closed, ports_.services.timing), what, detail);
        if (outcome.step.remove) {
            outcome.gone = ports_.table.Erase(&record);
        } else {
            record.Commit(outcome.step);
            // When the device cannot be described or has no mode, this leaves the record's device
            // as it was.
            if (outcome.step.take_device && camera) {
                if (const auto info = DescribeDevice(camera))
                    if (const auto mode = ModeOf(*info))
                        record.device = PortDevice::Of(*info, *mode);
            }
        }
    }
    if (outcome.gone) {
        ports_.turn.Forget(outcome.gone->serial);
        // Moved out of the record, so the run can outlive it in the ending list.
        if (std::shared_ptr<CollectionRun> run = std::exchange(outcome.gone->collection, nullptr)) {
            run->RequestStop();
            if (run->Ended()) {
                run->Wait();  // ended (or never started): no wait at all
            } else {
                std::lock_guard lock(ports_.ending_mutex);
                ports_.ending.push_back(std::move(run));
            }
        }
        ReportPortStep(*ports_.events, outcome.gone->address, outcome.step);
    } else {
        ReportPortStep(*ports_.events, record.address, outcome.step, text, NoteOf(what, outcome.step, detail, named));
    }
    return outcome;
}

std::size_t PortDesk::TakeNews()
{
    // No camera is passed here, so a step with take_device leaves the record's device alone on
    // this path.
    return TakeNews([this](PortRecord& record, PortHappening what, const wxString& text, const wxString& detail) {
        return Commit(record, what, text, detail).step;
    });
}

std::size_t PortDesk::TakeNews(const Committer& commit)
{
    std::deque<PortNews> taken = ports_.inbox.Take();
    for (PortNews& news : taken) {
        if (news.kind != PortNews::Kind::Happening) {
            TakeTurnNews(news);
            continue;
        }
        PortRecord* record = nullptr;
        {
            std::lock_guard lock(ports_.PortTableLock);
            record = ports_.table.FindBySerial(news.serial);
            // News made on a state the record has left since was made on
            // what is no longer so: whoever made it looks again.
            if (record && news.seen && record->State() != *news.seen)
                record = nullptr;
        }
        if (!record)
            continue;  // the record has gone
        // Both checks below compare with this state. CollectionBegins, for instance, keeps
        // CollectStart, so it neither sets `taken` nor lets `then` follow.
        const PortState before = record->State();
        news_cause_ = news.cause;
        PortStep step = commit(*record, news.what, news.text, news.detail);
        news_cause_ = PortCause::None;
        if (news.taken && step.Changes(before))
            *news.taken = true;
        // The default committer drops the Outcome that owns a removed record, so the record may be
        // destroyed by now and must not be touched.
        if (step.remove)
            continue;
        if (news.then && step.Changes(before)) {
            // This step replaces the first one, so it alone decides below whether a collection
            // starts.
            step = commit(*record, *news.then, wxString(), wxString());
            if (step.remove)
                continue;
        }
        if (step.start_collection && news.order)
            StartCollection(*record, *news.order, commit);
    }
    return taken.size();
}

void PortDesk::TakeTurnNews(const PortNews& news)
{
    if (news.kind == PortNews::Kind::GiveTurn) {
        ports_.turn.Give(news.serial);
        return;
    }
    // The turn goes only to the collection of a record that is there.
    bool there = false;
    {
        std::lock_guard lock(ports_.PortTableLock);
        there = ports_.table.FindBySerial(news.serial) != nullptr;
    }
    if (there)
        ports_.turn.Ask(news.serial, news.grant);
    else
        news.grant->Refuse();
}

// Stores the order before Start, then calls Start without the lock. A record without a run, or a
// Start that fails, ends in CollectionNotStarted, which takes CollectStart to RunFailed.
void PortDesk::StartCollection(PortRecord& record, const CollectionOrder& order, const Committer& commit)
{
    std::shared_ptr<CollectionRun> run;
    {
        std::lock_guard lock(ports_.PortTableLock);
        record.order = order;
        run = record.collection;
    }
    if (run && run->Start(order))
        return;
    {
        std::lock_guard lock(ports_.PortTableLock);
        // The local `run` still holds a reference, so the run is not destroyed while the table is
        // locked.
        record.collection.reset();
    }
    commit(record, PortHappening::CollectionNotStarted, wxString(), wxString());
}

bool PortDesk::ReapEndedRuns()
{
    // Ended runs are moved here first, so that joining happens outside ending_mutex.
    std::vector<std::shared_ptr<CollectionRun>> ended;
    bool running = false;
    {
        std::lock_guard lock(ports_.ending_mutex);
        for (auto it = ports_.ending.begin(); it != ports_.ending.end();) {
            if ((*it)->Ended()) {
                ended.push_back(std::move(*it));
                it = ports_.ending.erase(it);
            } else {
                ++it;
            }
        }
        // With three runs set aside and one ended, two stay in the list and the result is true.
        running = !ports_.ending.empty();
    }
    // Ended already: joining them takes no time.
    for (const auto& run : ended)
        run->Wait();
    return running;
}
