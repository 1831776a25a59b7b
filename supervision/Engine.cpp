#include "supervision/Engine.h"

#include <vector>

#include "camera/Timing.h"
#include "logging/Logging.h"
#include "platform/PathText.h"
#include "platform/Devices.h"
#include "supervision/MyUsbThread.h"
#include "supervision/PortDesk.h"
#include "supervision/PortTable.h"
#include "supervision/SaveFolder.h"

Engine::Engine(EventSinkPtr events, CollectionFactory make_collection) : ports_(std::move(events))
{
    ports_.make_collection = std::move(make_collection);
}

Engine::~Engine()
{
    Shutdown();
}

std::optional<int> Engine::StartUsb(const BulkValues& bulk_values)
{
    if (!SaveFolder.empty() && !ports_.save_root) {
        ports_.save_root = std::make_shared<SaveRootWatch>(PathFromText(SaveFolder));
        root_watcher_ = std::thread([this] {
            while (!ports_.stop.WaitFor(Timing.destination_wait_period))
                ports_.save_root->LookNow();
        });
    }
    auto thread = std::make_unique<MyUsbThread>(ports_, bulk_values, &startup_, &requests_);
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
    ports_.intake_closed = true;
    ports_.stop.Raise();
    {
        std::lock_guard lock(ports_.PortTableLock);
        for (const auto& record : ports_.table.Records())
            if (record->collection)
                record->collection->RequestWindDown();
    }
    {
        std::lock_guard lock(ports_.ending_mutex);
        for (const auto& run : ports_.ending)
            run->RequestWindDown();
    }
    if (scanner_)
        scanner_->Wait(wxTHREAD_WAIT_BLOCK);
    if (usb_)
        usb_->Wait(wxTHREAD_WAIT_BLOCK);
    if (root_watcher_.joinable())
        root_watcher_.join();

    // Only this thread writes the table now: it takes what the collections
    // say while they end (their cameras sent back) and joins them.
    PortDesk desk(ports_);
    const auto running = [&] {
        std::lock_guard lock(ports_.PortTableLock);
        for (const auto& record : ports_.table.Records())
            if (record->collection && !record->collection->Ended())
                return true;
        return false;
    };
    for (;;) {
        desk.TakeNews();
        const bool set_aside = desk.ReapEndedRuns();
        if (!set_aside && !running())
            break;
        ports_.inbox.WaitFor(std::chrono::milliseconds(50));
    }
    desk.TakeNews();
    std::vector<std::unique_ptr<PortRecord>> records;
    {
        std::lock_guard lock(ports_.PortTableLock);
        records = ports_.table.TakeAll();
    }
    for (auto& record : records)
        record->FinishCollection();
    records.clear();
    scanner_.reset();
    // Work the device services started for the workers (a mount being
    // watched) ends with them.
    platform::Devices().StopWork();
    // Last: the USB library goes once no record holds a device of it.
    usb_.reset();
}
