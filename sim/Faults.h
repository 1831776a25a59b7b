#pragma once
// Faults a simulated camera can be given: by a scenario, by `tesrin-sim fault`
// and `clear`, and kept in the state file. Each fault is named as in the
// fault table of sim/README.md; its value is JSON (a count, true, or an object
// of fields).

#include <map>
#include <string>
#include <utility>

#include "sim/Values.h"

namespace sim {

// A counted fault: 0 = off, -1 = always, n > 0 = the next n occasions.
struct Count {
    int left = 0;
    bool Active() const { return left != 0; }
    bool Take();  // true when the fault fires this time
};

struct Faults {
    Count reject_auth;
    std::map<int, std::pair<int, Count>> command_status;  // command -> (status byte, count)
    int no_answer_command = 0;  // 0 = any command
    Count no_answer;
    Count msdc_fail;
    Count scsi_send_fail;
    Count scsi_reply_fail;
    Count open_fail;
    std::string scsi_reject_command;  // empty = any
    Count scsi_reject;
    std::string idtxt;           // "", "missing", "directory", "unreadable", "mismatch"
    std::string idtxt_content;   // text of a mismatching ID.txt
    bool no_return = false;
    int vanish_after_files = 0;
    int vanish_after_ms = 0;
    std::string vanish_command;  // pulled out as it is sent this vendor command
    int vanish_command_skip = 0; // ... after this many of them

    long long read_rate = 0;     // bytes per second through the volume, 0 = unlimited
};

// A count from a number, true (always), or an object with "count" (absent = always).
Count CountFrom(const Json& j);

// Sets the named fault; throws on an unknown name or a bad value.
void ApplyFault(Faults& faults, const std::string& name, const Json& value);
// Clears the named fault, or all of them for "" or "all"; false for an unknown name.
bool ClearFault(Faults& faults, const std::string& name);
// The faults that are set, in the form ApplyFault takes.
Json FaultsJson(const Faults& faults);

}  // namespace sim
