// The application's workers without its window, for a machine where a window
// would only slow the run down (a virtual machine without acceleration): the
// engine, the volume scanner and the collections wired as the main window and
// the start-up wire them, the daily log beside the executable as the
// application writes it, on the real libusb and the operating system's
// device services. Every port state the window would get is printed as a
// line "[dock:port] state N TEXT"; first the docking stations, as the
// application numbers them, one line "station N bus B path P[.Q...]" each.
//
// Usage: dock_engine SAVE_FOLDER move|copy skip|overwrite
// Runs until SIGTERM or SIGINT, then shuts the engine down as closing the
// window does.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <wx/init.h>
#include <wx/log.h>

#include "camera/CameraSettings.h"
#include "camera/Services.h"
#include "collection/MyFileSaveThread.h"
#include "collection/MyVolumeThread.h"
#include "logging/Logging.h"
#include "settings/CollectionChoices.h"
#include "supervision/Discovery.h"
#include "supervision/Engine.h"
#include "supervision/PortState.h"
#include "supervision/SaveFolder.h"
#include "supervision/ThreadEvents.h"

namespace {

// Stands where the main window stands: takes the workers' events.
class PrintedPorts : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override
    {
        std::unique_ptr<wxEvent> owned(event);
        auto* e = dynamic_cast<wxThreadEvent*>(event);
        if (!e || e->GetId() != ID_PORT_STATE)
            return;
        const int packed = e->GetInt();
        std::string text(e->GetString().utf8_str());
        for (char& c : text)
            if (c == '\n')
                c = '|';
        std::lock_guard lock(mutex_);
        std::printf("[%d:%d] state %ld %s\n", packed & 0xFF, packed >> 8, e->GetExtraLong(), text.c_str());
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

// The stations as the application's own recognition numbers them on the
// bus as it is at the start (the USB thread numbers them so from the same
// list).
void PrintStations()
{
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0)
        return;
    {
        const UsbDeviceList list(context);
        for (const auto& dock : RecognizeStations(list.Devices(), list.Count())) {
            std::string path;
            for (int i = 0; i < dock->path_len; ++i)
                path += (i ? "." : "") + std::to_string(dock->path[i]);
            std::printf("station %d bus %d path %s\n", dock->dock_no, dock->bus, path.c_str());
        }
    }
    libusb_exit(context);
    std::fflush(stdout);
}

volatile std::sig_atomic_t stop_requested = 0;

}  // namespace

// The protocol's waits the workers run with: the built-in ones, unless the
// program is linked with a table of its own (the power-cut batch's, for
// cameras that need no waits).
__attribute__((weak)) TimingTable WorkersTiming();

namespace {

Services WorkersServices()
{
    Services services = SystemServices();
    if (WorkersTiming)
        services.timing = WorkersTiming();
    return services;
}

extern "C" void RequestStop(int)
{
    stop_requested = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[2], "move") && std::strcmp(argv[2], "copy")) ||
        (std::strcmp(argv[3], "skip") && std::strcmp(argv[3], "overwrite"))) {
        std::cerr << "usage: dock_engine SAVE_FOLDER move|copy skip|overwrite\n";
        return 2;
    }
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);

    wxInitializer wx;
    SetupLogging();
    SaveFolder = wxString::FromUTF8(argv[1]);

    PrintStations();
    PrintedPorts window;
    auto sink = std::make_shared<EventSink>(&window);
    int result = 0;
    {
        Engine engine(sink, [](std::uint64_t serial, CollectionPorts& ports) {
            return std::make_shared<MyFileSaveThread>(serial, ports);
        }, WorkersServices());
        const std::optional<int> stations = engine.StartUsb(ParseBulkSettings("4,2,6,1,1,1,1,0,0,0,1"));
        std::printf("stations %d\n", stations.value_or(-1));
        std::fflush(stdout);
        const SaveMethod method = std::strcmp(argv[2], "move") == 0 ? SaveMethod::Move : SaveMethod::Copy;
        const SameNamePolicy same_name =
            std::strcmp(argv[3], "skip") == 0 ? SameNamePolicy::Skip : SameNamePolicy::Overwrite;
        if (!stations || !engine.StartScanner(std::make_unique<MyVolumeThread>(engine.Ports(), method, same_name)))
            result = 1;
        while (result == 0 && !stop_requested) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            wxLog::FlushActive();  // the main thread's own lines
        }
        engine.Shutdown();
        wxLog::FlushActive();
    }
    sink->Detach();
    return result;
}
