#pragma once
// Every protocol wait and time limit of the application in one table, so that
// the numbers the cameras and the operating system rely on are found in one
// place. The table is plain data; the engine hands a copy of it to every
// worker with its other services (Services.h), and nothing in the product
// changes it.

#include <chrono>

struct TimingTable {
    // Camera control channel: how long the IN half of an exchange may take.
    std::chrono::milliseconds control_in_timeout{2000};
    // Camera control channel: rest after every command that passed the
    // authentication, whatever its outcome.
    std::chrono::milliseconds command_pause{1000};
    // Mass-storage vendor commands: device time limit of each SCSI request.
    std::chrono::seconds scsi_timeout{2};
    // Mass-storage vendor commands: wait at the end of every call, whether or
    // not a drive was found.
    std::chrono::milliseconds msc_closing_wait{1000};
    // USB thread: rest before the first camera met in a poll cycle is
    // talked to, so that it has settled on the bus.
    std::chrono::milliseconds first_contact_sleep{5000};
    // USB thread: how long each poll cycle waits for a window request.
    std::chrono::milliseconds request_wait{1000};
    // USB thread: how long a camera ordered into mass-storage mode may take
    // to come back in it before its port is released.
    std::chrono::milliseconds msc_return_limit{60000};
    // USB thread: how long a camera sent back to simple mode may be off the
    // bus before its port is released.
    std::chrono::milliseconds simple_return_limit{60000};
    // Volume scanner: rest between two scans.
    std::chrono::milliseconds volume_scan_period{1000};
    // Volume scanner: how long a camera's volume may keep failing its
    // identity check before the camera's port is held.
    std::chrono::milliseconds volume_check_limit{10000};
    // Volume scanner: how long a camera may wait in mass-storage mode for
    // a usable volume before its port is held.
    std::chrono::milliseconds volume_wait_limit{60000};
    // Save folder: how often its root is looked at, and how often a camera
    // that waits for its destination (the save folder back, or room on it)
    // looks again.
    std::chrono::milliseconds destination_wait_period{1000};
    // Collection: how long a run that is told to wind down (the application
    // ends) may go on with the file in hand before that copy is given up
    // (the camera keeps the file; nothing is left under its name).
    std::chrono::milliseconds wind_down_grace{5000};
    // The application's end: after the grace, how long the collections may
    // say nothing (a run sending its camera back asks for the turn, orders
    // the restart and ends, and says so) before what still runs is taken
    // for stuck in a read or a flush that does not return. Such a run is
    // left behind: the process ends without it, its copy under its
    // temporary name, the camera keeping the file.
    std::chrono::milliseconds wind_down_limit{3000};
    // Collection: how long a camera file that could not be read waits for
    // the camera's volume to go (the system learns of a pulled camera a
    // little after its reads fail) before the failure counts as the file's
    // own; and how often it looks meanwhile.
    std::chrono::milliseconds camera_gone_wait{2000};
    std::chrono::milliseconds camera_gone_poll{100};
};
