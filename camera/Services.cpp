#include "camera/Services.h"

Services SystemServices()
{
    return {SystemWallClock(), TimingTable{}, platform::Devices()};
}
