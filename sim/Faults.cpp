/*
 * Translates between JSON and the fault settings of a camera, and counts down the faults that are
 * limited to a number of occasions. ApplyFault sets one fault by name, ClearFault resets one or
 * all, and FaultsJson writes out those that are set so that ApplyFault can read them back. The
 * three spell out the names separately, so a new fault needs a branch in each to be set, cleared
 * and kept.
 */
#include "sim/Faults.h"

#include <set>
#include <stdexcept>

namespace sim {

namespace {

Json CountJson(const Count& c) { return c.left; }

}  // namespace

// A count of 2 fires twice and then reads 0, which is off. A negative count fires without being
// used up, so -1 stays -1.
bool Count::Take()
{
    if (left == 0)
        return false;
    if (left > 0)
        --left;
    return true;
}

Count CountFrom(const Json& j)
{
    Count c;
    // An object may carry other fields beside the count: {"command": 22} alone means always.
    if (j.is_object())
        c.left = j.contains("count") ? ToInt(j["count"]) : -1;
    else
        c.left = ToInt(j);
    return c;
}

void ApplyFault(Faults& f, const std::string& name, const Json& v)
{
    if (name == "reject_auth") {
        f.reject_auth = CountFrom(v);
    } else if (name == "command_status" || name == "status") {
        // {"22": {"status": 2, "count": 1}} or {"command": 22, "status": 2, "count": 1}
        if (v.contains("command")) {
            // This form sets a single command and replaces what was set for it; other commands
            // keep their entries.
            f.command_status[ToInt(v["command"])] = {v.contains("status") ? ToInt(v["status"]) : 0, CountFrom(v)};
        } else {
            // Here each key is a command. A bare number is the status without a limit, so {"22":
            // 2} gives command 22 status 2 every time. FaultsJson writes the object form.
            for (auto it = v.begin(); it != v.end(); ++it) {
                const Json& e = it.value();
                int status = e.is_object() ? (e.contains("status") ? ToInt(e["status"]) : 0) : ToInt(e);
                Count c;
                c.left = e.is_object() && e.contains("count") ? ToInt(e["count"]) : -1;
                f.command_status[ToInt(Json(it.key()))] = {status, c};
            }
        }
    } else if (name == "no_answer") {
        f.no_answer = CountFrom(v);
        // A value without a command goes back to 0, any command, even when an earlier call had
        // named one.
        f.no_answer_command = v.is_object() && v.contains("command") ? ToInt(v["command"]) : 0;
    } else if (name == "msdc_fail") {
        f.msdc_fail = CountFrom(v);
    } else if (name == "open_fail") {
        f.open_fail = CountFrom(v);
    } else if (name == "scsi_send_fail") {
        f.scsi_send_fail = CountFrom(v);
    } else if (name == "scsi_reply_fail") {
        f.scsi_reply_fail = CountFrom(v);
    } else if (name == "scsi_reject") {
        f.scsi_reject = CountFrom(v);
        f.scsi_reject_command = v.is_object() && v.contains("command") ? v["command"].get<std::string>() : "";
    } else if (name == "idtxt") {
        // A plain string is the mode alone and drops the text of an earlier mismatch. An object
        // without a mode means a mismatch, the mode that has text.
        if (v.is_string()) {
            f.idtxt = v.get<std::string>();
            f.idtxt_content.clear();
        } else {
            f.idtxt = v.value("mode", std::string("mismatch"));
            f.idtxt_content = Unescape(v.value("content", std::string()));
        }
        static const std::set<std::string> modes = {"", "missing", "directory", "unreadable", "mismatch"};
        if (!modes.count(f.idtxt))
            throw std::runtime_error("idtxt mode must be missing, directory, unreadable or mismatch");
    } else if (name == "no_return") {
        f.no_return = v.is_boolean() ? v.get<bool>() : ToInt(v) != 0;
    } else if (name == "vanish") {
        // All four fields are set anew each time, so {"files": 3} after {"ms": 500} leaves only
        // the file limit.
        f.vanish_after_files = v.contains("files") ? ToInt(v["files"]) : 0;
        f.vanish_after_ms = v.contains("ms") ? ToInt(v["ms"]) : 0;
        f.vanish_command = v.contains("command") ? v["command"].get<std::string>() : "";
        f.vanish_command_skip = v.contains("skip") ? ToInt(v["skip"]) : 0;
    } else if (name == "read_rate") {
        // Takes a plain number, as FaultsJson writes it, or an object with "bps"; 0 lifts the
        // limit.
        f.read_rate = v.is_object() ? (v.contains("bps") ? ToInt(v["bps"]) : 0) : ToInt(v);
    } else {
        throw std::runtime_error("unknown fault: " + name);
    }
}

bool ClearFault(Faults& f, const std::string& name)
{
    if (name.empty() || name == "all") {
        f = Faults{};
    } else if (name == "reject_auth") {
        f.reject_auth = {};
    } else if (name == "command_status" || name == "status") {
        f.command_status.clear();
    } else if (name == "no_answer") {
        // Only the count is reset. The command left behind does no harm to the JSON: FaultsJson
        // skips an inactive fault, and ApplyFault sets the command again.
        f.no_answer = {};
    } else if (name == "msdc_fail") {
        f.msdc_fail = {};
    } else if (name == "open_fail") {
        f.open_fail = {};
    } else if (name == "scsi_send_fail") {
        f.scsi_send_fail = {};
    } else if (name == "scsi_reply_fail") {
        f.scsi_reply_fail = {};
    } else if (name == "scsi_reject") {
        f.scsi_reject = {};
    } else if (name == "idtxt") {
        // An empty mode is what marks this fault as off; the text may stay, since ApplyFault
        // replaces or clears it together with the mode.
        f.idtxt.clear();
    } else if (name == "no_return") {
        f.no_return = false;
    } else if (name == "vanish") {
        f.vanish_after_files = f.vanish_after_ms = 0;
        f.vanish_command.clear();
        f.vanish_command_skip = 0;
    } else if (name == "read_rate") {
        f.read_rate = 0;
    } else {
        // An unknown name is reported by the result here, whereas ApplyFault throws.
        return false;
    }
    return true;
}

Json FaultsJson(const Faults& f)
{
    Json j = Json::object();
    // A count that has run down to 0 is left out, which reads back as off because a fresh Faults
    // starts with zeros.
    if (f.reject_auth.Active())
        j["reject_auth"] = CountJson(f.reject_auth);
    if (!f.command_status.empty()) {
        Json cs = Json::object();
        // JSON keys are strings, so the command number is written as text. Entries with a used-up
        // count are written too, with count 0; leaving the count out would turn them into "always"
        // when read back.
        for (const auto& [cmd, sc] : f.command_status)
            cs[std::to_string(cmd)] = {{"status", sc.first}, {"count", sc.second.left}};
        j["command_status"] = cs;
    }
    if (f.no_answer.Active())
        j["no_answer"] = {{"command", f.no_answer_command}, {"count", f.no_answer.left}};
    if (f.msdc_fail.Active())
        j["msdc_fail"] = CountJson(f.msdc_fail);
    if (f.open_fail.Active())
        j["open_fail"] = CountJson(f.open_fail);
    if (f.scsi_send_fail.Active())
        j["scsi_send_fail"] = CountJson(f.scsi_send_fail);
    if (f.scsi_reply_fail.Active())
        j["scsi_reply_fail"] = CountJson(f.scsi_reply_fail);
    if (f.scsi_reject.Active())
        j["scsi_reject"] = {{"command", f.scsi_reject_command}, {"count", f.scsi_reject.left}};
    if (!f.idtxt.empty())
        j["idtxt"] = {{"mode", f.idtxt}, {"content", f.idtxt_content}};
    if (f.no_return)
        j["no_return"] = true;
    // A skip alone does not make the fault active; it is written only along with another field of
    // the group.
    if (f.vanish_after_files || f.vanish_after_ms || !f.vanish_command.empty())
        j["vanish"] = {{"files", f.vanish_after_files},
                       {"ms", f.vanish_after_ms},
                       {"command", f.vanish_command},
                       {"skip", f.vanish_command_skip}};
    if (f.read_rate)
        j["read_rate"] = f.read_rate;
    return j;
}

}  // namespace sim
