#pragma once
// Scenarios: the JSON form of a world (see "Scenario format" in
// sim/README.md). The saved state is a scenario with every field filled in.
// World::CreateFrom, World::AddCamera and the reading of a scenario into the
// world are in Scenario.cpp; here is what the rest of the world shares.

#include "sim/World.h"

namespace sim {

// A camera's place: {"dock"|"hub": name or number, "port": n} or
// {"bus": b, "path": [...]}.
Location LocationFrom(const Json& j);
Json LocationJson(const Location& at);

}  // namespace sim
