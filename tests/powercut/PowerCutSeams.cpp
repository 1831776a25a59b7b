// Linked into the power-cut batch's workers' program only.
//
// The camera's waits: the simulated camera needs none of the rests the real
// one does after its commands, so they are cut short and a boot of the
// machine reaches the copying in a few seconds (the batch cuts the power
// many times).
//
// The flush fault: with TESRIN_FLUSH_FAULT set, the flushes of recordings
// that it names are left out (the call succeeds without flushing), so that
// a run of the batch shows what the save path loses without them:
//   copy   - every flush of a recording's copy, under its temporary name and
//            under its final name;
//   named  - only the flush of a recording under its final name.
// The manifest's and the run report's own flushes stay.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "camera/Timing.h"
#include "collection/RunManifest.h"
#include "collection/RunReport.h"
#include "collection/SafeFileOps.h"

namespace {

using namespace std::chrono_literals;

enum class Fault { None, Copy, Named };

Fault FaultInForce()
{
    const char* text = std::getenv("TESRIN_FLUSH_FAULT");
    if (!text || !*text)
        return Fault::None;
    if (std::strcmp(text, "copy") == 0)
        return Fault::Copy;
    if (std::strcmp(text, "named") == 0)
        return Fault::Named;
    std::abort();  // a fault nobody asked for must not pass for none
}

const Fault fault = FaultInForce();

bool IsRecording(const std::filesystem::path& file)
{
    const std::filesystem::path name = file.filename();
    return !IsManifestName(name) && !IsRunReportName(name);
}

}  // namespace

// The linker's names for the real platform::SyncFile and for what the
// calls to it reach instead.
extern "C" bool __real__ZN8platform8SyncFileERKNSt10filesystem7__cxx114pathERSt10error_code(
    const std::filesystem::path& file, std::error_code& ec);

extern "C" bool __wrap__ZN8platform8SyncFileERKNSt10filesystem7__cxx114pathERSt10error_code(
    const std::filesystem::path& file, std::error_code& ec)
{
    const bool partial = IsPartialName(file.filename());
    const bool left_out = (fault == Fault::Copy && (partial || IsRecording(file))) ||
                          (fault == Fault::Named && !partial && IsRecording(file));
    if (left_out) {
        ec.clear();
        return true;
    }
    return __real__ZN8platform8SyncFileERKNSt10filesystem7__cxx114pathERSt10error_code(file, ec);
}

// The simulated cameras need none of the protocol's waits: short ones make
// more recordings move between two cuts.
TimingTable WorkersTiming()
{
    TimingTable timing;
    timing.first_contact_sleep = 200ms;
    timing.command_pause = 20ms;
    timing.msc_closing_wait = 20ms;
    timing.request_wait = 200ms;
    timing.volume_scan_period = 200ms;
    timing.destination_wait_period = 200ms;
    return timing;
}
