#include "supervision/Engine.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "logging/Logging.h"
#include "platform/PathText.h"
#include "supervision/MyUsbThread.h"
#include "supervision/PortDesk.h"
#include "supervision/PortTable.h"
#include "supervision/SaveFolder.h"

Engine::Engine(EventSinkPtr events, CollectionFactory make_collection, Services services)
    : owned_ports_(std::make_unique<SharedPorts>(std::move(events), std::move(services))),
      ports_(owned_ports_.get()),
      timing_(ports_->services.timing)
{
    ports_->make_collection = std::move(make_collection);
}

Engine::~Engine()
{
    Shutdown();
    // A run left behind that still has not ended keeps what it uses: it goes
    // with the process.
    const bool stuck = std::any_of(left_behind_.begin(), left_behind_.end(),
                                   [](const std::shared_ptr<CollectionRun>& run) { return !run->Ended(); });
    if (stuck) {
        owned_ports_.release();
        new std::vector<std::shared_ptr<CollectionRun>>(std::move(left_behind_));
        return;
    }
    for (const auto& run : left_behind_)
        run->Wait();
}

std::optional<int> Engine::StartUsb(const BulkValues& bulk_values)
{
    if (!SaveFolder.empty() && !ports_->save_root) {
        ports_->save_root = std::make_shared<SaveRootWatch>(PathFromText(SaveFolder));
        root_watcher_ = std::thread([this] {
            while (!ports_->stop.WaitFor(timing_.destination_wait_period))
                ports_->save_root->LookNow();
        });
    }
    auto thread = std::make_unique<MyUsbThread>(*ports_, bulk_values, &startup_, &requests_);
    if (thread->Run() != wxTHREAD_NO_ERROR)
        return std::nullopt;
    usb_ = std::move(thread);
    return startup_.Wait();
}

bool Engine::StartScanner(std::unique_ptr<wxThread> scanner)
{
    if (!scanner || scanner->Run() != wxTHREAD_NO_ERROR)
        return false;
    scanner_ = std::move(scanner);
    return true;
}

std::vector<std::shared_ptr<CollectionRun>> Engine::LeftBehind() const
{
    return left_behind_;
}

void Engine::BeginShutdown()
{
    if (closer_.joinable() || ShutdownDone())
        return;
    closer_ = std::thread([this] {
        ThreadLogging logging;
        WindDown();
        {
            std::lock_guard lock(done_mutex_);
            done_ = true;
        }
        done_condition_.notify_all();
    });
}

bool Engine::ShutdownDone() const
{
    std::lock_guard lock(done_mutex_);
    return done_;
}

bool Engine::WaitForShutdown(std::chrono::milliseconds duration)
{
    std::unique_lock lock(done_mutex_);
    return done_condition_.wait_for(lock, duration, [this] { return done_; });
}

void Engine::Shutdown()
{
    BeginShutdown();
    if (closer_.joinable())
        closer_.join();
}

void Engine::WindDown()
{
    // No new camera, no new collection; the USB thread and the scanner end
    // after the round in hand.
    ports_->intake_closed = true;
    ports_->stop.Raise();
    {
        std::lock_guard lock(ports_->PortTableLock);
        for (const auto& record : ports_->table.Records())
            if (record->collection)
                record->collection->RequestWindDown();
    }
    {
        std::lock_guard lock(ports_->ending_mutex);
        for (const auto& run : ports_->ending)
            run->RequestWindDown();
    }
    if (scanner_)
        scanner_->Wait(wxTHREAD_WAIT_BLOCK);
    if (usb_)
        usb_->Wait(wxTHREAD_WAIT_BLOCK);
    if (root_watcher_.joinable())
        root_watcher_.join();

    // Only this thread writes the table now: it takes what the collections
    // say while they end (their cameras sent back) and joins them; a run that
    // has not ended by the limit is left behind.
    PortDesk desk(*ports_);
    const auto running = [&] {
        std::lock_guard lock(ports_->PortTableLock);
        for (const auto& record : ports_->table.Records())
            if (record->collection && !record->collection->Ended())
                return true;
        return false;
    };
    // The runs give up the file in hand after the grace; from then on a run
    // that is sending its camera back says so (it asks for the turn, orders
    // the restart, ends). When nothing has been said for the limit, what
    // still runs is stuck in its I/O.
    auto limit = std::chrono::steady_clock::now() + timing_.wind_down_grace + timing_.wind_down_limit;
    for (;;) {
        if (desk.TakeNews() > 0)
            limit = std::max(limit, std::chrono::steady_clock::now() + timing_.wind_down_limit);
        const bool set_aside = desk.ReapEndedRuns();
        if (!set_aside && !running())
            break;
        if (std::chrono::steady_clock::now() >= limit)
            break;
        ports_->inbox.WaitFor(std::chrono::milliseconds(50));
    }
    desk.TakeNews();
    std::vector<std::unique_ptr<PortRecord>> records;
    {
        std::lock_guard lock(ports_->PortTableLock);
        records = ports_->table.TakeAll();
    }
    std::vector<std::shared_ptr<CollectionRun>> stuck;
    for (auto& record : records) {
        std::shared_ptr<CollectionRun> run = std::exchange(record->collection, nullptr);
        if (!run || run->Ended()) {
            if (run)
                run->Wait();
            continue;
        }
        wxLogMessage("%s", record->address.LogPrefix() + L"ファイル収集を終了を待たずに打ち切りました");
        stuck.push_back(std::move(run));
    }
    {
        std::lock_guard lock(ports_->ending_mutex);
        for (auto& run : ports_->ending)
            stuck.push_back(std::move(run));
        ports_->ending.clear();
    }
    // Nobody takes what they say any more, nor grants them a turn: should
    // their I/O return, they end without a word to their camera.
    for (const auto& run : stuck)
        run->RequestStop();
    records.clear();
    left_behind_ = std::move(stuck);
    scanner_.reset();
    // Work the device services started for the workers (a mount being
    // watched) ends with them.
    ports_->services.devices.StopWork();
    // Last: the USB library goes once no record holds a device of it.
    usb_.reset();
}
