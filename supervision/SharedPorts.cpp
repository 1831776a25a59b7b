/*
 * Copies the port table into plain values under its lock, so that the scanner works on them
 * without it.
 */
#include "supervision/SharedPorts.h"

std::vector<PortView> SharedPorts::Ports()
{
    std::vector<PortView> views;
    std::lock_guard lock(PortTableLock);
    for (const auto& record : table.Records())
        views.push_back({record->serial, record->address, record->place.location, record->State(), record->identity,
                         record->firmware});
    return views;
}
