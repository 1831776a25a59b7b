#pragma once
// What the engine hands every worker instead of letting it reach for it: the
// clock its pauses, rests and timers run on, the table of protocol waits and
// limits, and the device services of the operating system (or of the
// simulator's stand-in). The product runs on SystemServices(); a test builds
// its own value (a clock that records the pauses asked for, a table of
// shorter waits, devices of its own) and hands it to what it tests.

#include "camera/Clock.h"
#include "camera/Timing.h"
#include "platform/Devices.h"

struct Services {
    WallClock& clock;
    TimingTable timing;
    platform::DeviceServices& devices;
};

// The system clock, the built-in table and this process's device services.
Services SystemServices();
