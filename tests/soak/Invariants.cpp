/*
 * Turns what a phase left behind (the port events, the log, the simulator's status and the save
 * folder) into findings, each with a text and, where it helps, the camera's history. The ports and
 * drive letters are judged from the recorded facts alone, while the recordings and manifests are
 * read from disk, so the test asks for those after the engine has ended and the reads run at full
 * speed. Nearly every check starts from the state a camera's port showed last, and cameras are
 * reached by their index in the site. The judge changes neither the site nor the save folder: a
 * manifest check writes its output beside that folder and removes it again.
 */
#include "Invariants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "collection/RunManifest.h"
#include "collection/RunReport.h"
#include "supervision/PortState.h"
#include "supervision/ThreadEvents.h"

namespace fs = std::filesystem;

namespace soak {

namespace {

// How much of a camera's past its report shows.
constexpr std::size_t kReportDockings = 12;
// Like the docking limit above, these keep the newest entries and drop the older ones, since the
// end of a camera's road explains its last state.
constexpr std::size_t kReportJournal = 10;
constexpr std::size_t kReportLines = 40;
constexpr std::size_t kReportCommands = 12;

// The lines that say why a run ended early (they come before
// "ファイル収集を中断しました"), and why a collection could not start.
const char* const kIncompleteCauses[] = {
    "保存先の空き容量が足りません",
    "保存先が読み取り専用のため書き込めません",
    "保存先への書き込みでエラーが発生しました",
    "保存先のフォルダを作成できませんでした",
    "保存先のファイルがカメラのファイルと一致しませんでした",
    "カメラのファイルを読み取れませんでした",
    "収集中にカメラのファイルが変更されました",
    "収集できない名前のファイルがあります",
    "カメラのファイルを削除できませんでした",
    "収集できなかったファイルがあります",
    "カメラ切断(ファイル収集中)",
};
// LoggedCause compares these with the whole line after the port prefix. Two more wordings of a
// failed start are matched there by their end or by a part of the line.
const char* const kNotStartedCauses[] = {
    "カメラのドライブが見つかりませんでした",
    "ファイル収集を開始できませんでした",
    "システムエラー: Run() failed",
};

bool StartsWith(const std::string& text, const std::string& start)
{
    // With position 0, rfind tries a match at the first character only, so a long line is not
    // searched through.
    return text.rfind(start, 0) == 0;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The length is compared first: for a text shorter than the ending, the unsigned subtraction
    // would wrap and compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The path of a recording below the camera's folder in the save folder.
fs::path BelowDcim(const std::string& path)
{
    // This works on the path's text alone, without touching the disk: DCIM/100/A.MP4 becomes
    // 100/A.MP4.
    return fs::path(path).lexically_relative("DCIM");
}

}  // namespace

// A state's number is its index in the table, so the order of the names matters, and the bound
// below must follow when one is added: 26 names, numbers 0 to 25. Other numbers get "?", among
// them the -1 that stands for a camera without an event, which reads "-1 (?)".
std::string StateText(long state)
{
    static const char* const names[] = {
        "empty",          "firmware old",     "detected",       "ID unreadable",    "ID unset",
        "ID duplicate",   "checking",         "ID changed",     "waiting for a letter", "to MSC",
        "to MSC, gone",   "done",             "back after stop", "back, other",     "MSC",
        "MSC unexpected", "MSC at start",     "?",              "collection start", "MSC at start, found",
        "run failed",     "collecting",       "stopped",        "incomplete",       "to simple",
        "to simple, gone",
    };
    const std::string name = state >= 0 && state <= 25 ? names[state] : "?";
    return std::to_string(state) + " (" + name + ")";
}

Judge::Judge(const Site& site, const PhaseFacts& facts) : site_(site), facts_(facts) {}

// Collects the state events of one port from the moment `from` on, that moment included, in the
// order they were recorded. Progress events are left out because they carry no change of state.
// The pointers lead into facts_.events and hold only as long as that vector is left alone.
std::vector<const PortEvent*> Judge::StatesAt(Place place, long long from) const
{
    std::vector<const PortEvent*> states;
    for (const PortEvent& e : facts_.events)
        if (e.id == ID_PORT_STATE && e.dock == place.dock && e.port == place.port && e.at >= from)
            states.push_back(&e);
    return states;
}

std::optional<long> Judge::LastState(int camera) const
{
    const SoakCamera& c = site_.cameras[static_cast<std::size_t>(camera)];
    // A camera docked before the engine started is seen once it starts.
    const auto states = StatesAt(c.at, std::min(c.docked_at, facts_.started));
    // No event is kept apart from state 0, which is a port showing itself empty. Callers that need
    // a plain number turn the missing value into -1.
    if (states.empty())
        return std::nullopt;
    return states.back()->state;
}

// Each camera gets an entry, with -1 where its port showed nothing, so Recordings can look a name
// up with at() without a throw.
std::map<std::string, long> Judge::LastStates() const
{
    std::map<std::string, long> last;
    for (int i = 0; i < kCameras; ++i)
        last[site_.cameras[static_cast<std::size_t>(i)].name] = LastState(i).value_or(-1);
    return last;
}

// Looks in the log for the reason behind a 20 or a 23, reading only lines that carry the camera's
// present port and were written since it was docked there. An earlier guest of the same port is
// thus not blamed for this one's state. For other states the result is empty.
std::string Judge::LoggedCause(int camera, long state) const
{
    const SoakCamera& c = site_.cameras[static_cast<std::size_t>(camera)];
    const std::string prefix = "[" + c.at.Text() + "] ";
    std::string found;
    for (const LogLine& line : facts_.log) {
        if (line.at < c.docked_at || !StartsWith(line.text, prefix))
            continue;
        const std::string text = line.text.substr(prefix.size());
        // A later match replaces an earlier one here, so after several runs in one stay the cause
        // of the latest is named.
        if (state == StateNumber(PortState::Incomplete) &&
            std::any_of(std::begin(kIncompleteCauses), std::end(kIncompleteCauses),
                        [&](const char* cause) { return text == cause; }))
            found = text;
        // For a failed start the matching lines are joined instead, since several may describe one
        // failure: two of them come out as "first / second".
        if (state == StateNumber(PortState::RunFailed) &&
            (EndsWith(text, "の作成に失敗しました") || text.find("一致しません") != std::string::npos ||
             std::any_of(std::begin(kNotStartedCauses), std::end(kNotStartedCauses),
                         [&](const char* cause) { return text == cause; })))
            found = found.empty() ? text : found + " / " + text;
    }
    return found;
}

// The states a docked camera may show once the site has gone quiet:
// - 11, done: collected and back in simple mode;
// - 16, the bare "エラー" of a camera found in mass-storage mode when the
//   program started ("カメラの初期状態が不正です"), only for a camera that
//   was in that mode at the start and has not been moved since (the program
//   never collects it; the operator docks it again);
// - 5, "IDが重複しています", only while another docked camera holds the
//   same IDs; 1, "要FW更新", only for firmware older than 0x0101; 4,
//   "要ID設定", only for a camera without a usable ID. Every soak camera
//   has IDs of its own, firmware 0x0102 and a usable ID: these never apply.
// Nothing else: the soak sets no fault, fills no disk and changes no ID, so
// a 20 or 23 ("エラー" with the IDs) has no cause but the churn, which
// must not keep a camera from its collection (its failure names the
// cause the log gave, if any); 13, 12, 22, 3 and 15 leave the operator
// without a reason; a state on the way means the road stopped.
std::optional<std::string> Judge::PortProblem(int camera) const
{
    const SoakCamera& c = site_.cameras[static_cast<std::size_t>(camera)];
    const std::optional<long> last = LastState(camera);
    if (!last)
        return "no port event since it was docked";
    const std::string shows = "shows " + StateText(*last);
    // Numbers the enumeration does not name are allowed through the cast and end in the default
    // branch, so an unknown state counts as a problem.
    switch (static_cast<PortState>(*last)) {
    case PortState::Done:
        return std::nullopt;
    case PortState::MscAtStart:
        // State 16 is excused by the flag set before the engine started, not by the mode the
        // camera is in now. A camera that came in mass-storage mode later has to be collected.
        if (c.msc_at_start)
            return std::nullopt;
        return shows + ", the bare エラー without IDs, but it arrived in " + c.arrived_mode +
               " mode at " + Seconds(c.docked_at) + " s, after the engine had started (" +
               Seconds(facts_.started) + " s)";
    case PortState::IdDuplicate:
        // Both IDs must be equal and the other camera must still be docked. Sharing only the
        // camera ID, or sharing both with a camera that is out, does not explain the hold.
        for (const SoakCamera& other : site_.cameras)
            if (&other != &c && other.docked && other.camera_id == c.camera_id && other.user_id == c.user_id)
                return std::nullopt;
        return shows + ", held as a duplicate, but no other docked camera has the IDs " + c.camera_id + "/" +
               c.user_id;
    case PortState::RunFailed:
    case PortState::Incomplete: {
        const std::string cause = LoggedCause(camera, *last);
        return shows + (cause.empty() ? " without a cause logged for its port since it was docked"
                                      : ", the log saying \"" + cause + "\"");
    }
    case PortState::FirmwareOld:
    case PortState::IdUnset:
        return shows + ", though its firmware (0x0102) and IDs are good";
    case PortState::IdUnreadable:
        return shows + ", though its identity answers";
    // These are steps that another event should have followed. Empty belongs here as well, because
    // this is asked about a docked camera, whose port should not show 0.
    case PortState::WaitDrive:
    case PortState::Detected:
    case PortState::Checking:
    case PortState::ToMsc:
    case PortState::ToMscGone:
    case PortState::Msc:
    case PortState::CollectStart:
    case PortState::Collecting:
    case PortState::ToSimple:
    case PortState::ToSimpleGone:
    case PortState::Empty:
        return shows + ", still on its way when the site had gone quiet";
    // The holds without a case of their own end here, such as 12, 13, 15 and 22, along with
    // numbers the enumeration lacks.
    default:
        return shows + ", a hold without a reason";
    }
}

std::vector<Finding> Judge::Ports(std::vector<std::string>* notes)
{
    std::vector<Finding> findings;
    for (int i = 0; i < kCameras; ++i) {
        const SoakCamera& c = site_.cameras[static_cast<std::size_t>(i)];
        // A camera that is out is reported before its state is looked at: its last port may by now
        // show another camera.
        if (!c.docked) {
            findings.push_back({"port", c.name, "not docked after the quiet period", CameraReport(i)});
            continue;
        }
        if (const auto problem = PortProblem(i)) {
            findings.push_back({"port", c.name, c.name + " at " + c.at.Text() + ": " + *problem, CameraReport(i)});
            continue;
        }
        const long last = LastState(i).value_or(-1);
        // A camera that passed without reaching 11 was excused by PortProblem. It is noted so that
        // the test's output still shows it; a null `notes` leaves this out.
        if (notes && last != StateNumber(PortState::Done))
            notes->push_back(c.name + " at " + c.at.Text() + " held in " + StateText(last) +
                             (c.msc_at_start ? " (in mass-storage mode since the start)" : ""));
    }
    return findings;
}

// The pointer leads into `world`, so the caller must keep that document alive while using it. Null
// means the simulator does not list the camera, and callers test for that.
const Json* Judge::SimCamera(const std::string& name, const Json& world) const
{
    if (!world.contains("cameras"))
        return nullptr;
    for (const Json& c : world["cameras"])
        if (c["name"] == name)
            return &c;
    return nullptr;
}

std::vector<Finding> Judge::Letters()
{
    std::vector<Finding> findings;
    for (int i = 0; i < kCameras; ++i) {
        const SoakCamera& c = site_.cameras[static_cast<std::size_t>(i)];
        const Json* sim = SimCamera(c.name, facts_.status);
        // An empty letter means that the camera holds none, so it is skipped like a camera the
        // status does not list.
        if (!sim || !sim->contains("letter") || (*sim)["letter"].get<std::string>().empty())
            continue;
        const long last = LastState(i).value_or(-1);
        // Only a camera on its way to its collection, or one the program
        // found so at the start (the operator re-docks it), holds a letter.
        if (c.msc_at_start && last == StateNumber(PortState::MscAtStart))
            continue;
        // The port's state is not weighed any further: the site is quiet by now, so even a state
        // on the way to a collection no longer explains a letter.
        findings.push_back({"letter", c.name,
                            c.name + " at " + c.at.Text() + " holds drive letter " +
                                (*sim)["letter"].get<std::string>() + ":, its port showing " + StateText(last) +
                                ": nothing will collect it",
                            ""});
    }
    return findings;
}

// Compares by content, not by name. The save folder is hashed once into an index, then each
// camera's recordings are looked up in it, and last the files in its folder are checked against
// its own hashes. `volumes` only tells where each camera's disk can be read, and the test takes it
// after the engine has ended.
std::vector<Finding> Judge::Recordings(const Json& volumes)
{
    std::vector<Finding> findings;
    // Whose bytes a file holds: every recording any camera had, by hash.
    std::map<std::string, std::string> owner;
    // Should two recordings have the same bytes, the one visited last gives its name. This affects
    // only the wording of a finding.
    for (const SoakCamera& c : site_.cameras)
        for (const auto& [path, recording] : c.recordings)
            owner[recording.sha256] = c.name + "'s " + path;
    // Every file in the save folder but the manifests, by hash.
    std::map<std::string, std::vector<fs::path>> saved_by_hash;
    // The same files in the other direction: saved_by_hash answers where a recording's bytes are,
    // hash_of what a given file holds.
    std::map<fs::path, std::string> hash_of;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(facts_.save, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        // A partial file is reported here and kept out of both maps, so that it cannot pass for a
        // saved copy of a recording.
        if (it->path().filename().string().find(".tesrin-partial-") != std::string::npos) {
            findings.push_back({"recording", "", "partial file left: " + it->path().string(), ""});
        } else if (!IsManifestName(it->path().filename()) && !IsRunReportName(it->path().filename())) {
            hash_of[it->path()] = FileSha256(it->path().string());
            saved_by_hash[hash_of[it->path()]].push_back(it->path());
        }
    }
    // Gives the path below the save folder with forward slashes, for the messages and for the
    // prefix test on a camera's folder.
    const auto relative = [&](const fs::path& file) { return file.lexically_relative(facts_.save).generic_string(); };

    const std::map<std::string, long> last = LastStates();
    for (int i = 0; i < kCameras; ++i) {
        const SoakCamera& c = site_.cameras[static_cast<std::size_t>(i)];
        const Json* sim = SimCamera(c.name, volumes);
        const fs::path volume = sim ? fs::path((*sim)["volume"].get<std::string>()) : fs::path();
        const fs::path destination = facts_.save / c.camera_id / c.user_id;
        const bool done = last.at(c.name) == StateNumber(PortState::Done);
        std::set<std::string> own;
        for (const auto& [path, recording] : c.recordings) {
            own.insert(recording.sha256);
            const fs::path on_camera = volume / path;
            // `there` asks only for the name, `kept` for the right bytes as well. The difference
            // between them is a recording changed on the camera.
            const bool there = fs::exists(on_camera, ec);
            const bool kept = there && FileSha256(on_camera.string()) == recording.sha256;
            // Whole in its folder: under its own name, or beside another
            // file of that name under "NAME (N).EXT" in the same folder.
            const fs::path saved = destination / BelowDcim(path);
            bool whole = false;
            std::string elsewhere;
            if (const auto it = saved_by_hash.find(recording.sha256); it != saved_by_hash.end())
                for (const fs::path& file : it->second) {
                    // For a recording 100/A.MP4, the stem is "A (" and the ending ").MP4", so
                    // 100/A (2).MP4 counts as whole beside 100/A.MP4. The same bytes under 101/ or
                    // under B.MP4 go to `elsewhere`. What stands between the brackets is not
                    // examined.
                    const std::string name = file.filename().string();
                    const std::string stem = saved.stem().string() + " (";
                    if (file == saved || (file.parent_path() == saved.parent_path() && StartsWith(name, stem) &&
                                          EndsWith(name, ")" + saved.extension().string())))
                        whole = true;
                    else
                        elsewhere += " " + relative(file);
                }
            std::vector<std::string> problems;
            // One good copy is enough here, on the camera or in its folder. A camera pulled during
            // its collection may have only the first, one emptied in move mode only the second,
            // and neither is a loss.
            if (!kept && !whole)
                problems.push_back(elsewhere.empty()
                                       ? "LOST: neither on the camera nor anywhere in the save folder"
                                       : "gone from the camera and not in its folder; its bytes are only at" + elsewhere);
            else if (!elsewhere.empty())
                problems.push_back("its bytes are in another camera's folder too:" + elsewhere);
            if (there && !kept)
                problems.push_back("changed on the camera");
            // In copy mode the program must leave the camera's files in place, so a missing one is
            // a problem even when its saved copy is whole.
            if (!facts_.move_files && !there)
                problems.push_back("gone from the camera in copy mode");
            // State 11 promises a finished collection, which the loss check above does not ask
            // for. Recordings marked while_returning are exempt from this rule and the next, but
            // still have to exist somewhere.
            if (done && !whole && !recording.while_returning)
                problems.push_back("its port shows 11 (done) but the recording is not in its folder");
            if (done && facts_.move_files && there && !recording.while_returning)
                problems.push_back("its port shows 11 (done) in move mode but the recording is still on the camera");
            // The problems of one recording are joined into a single finding, so the camera's long
            // report is printed once for it.
            std::string text;
            for (const std::string& problem : problems)
                text += (text.empty() ? "" : "; ") + problem;
            if (!text.empty())
                findings.push_back({"recording", c.name, c.name + " " + path + ": " + text, CameraReport(i)});
        }
        // Nothing but its own recordings (and the run manifests) is in its
        // folder; a file with other bytes is named with the run that wrote it.
        for (const auto& [file, hash] : hash_of) {
            // The slash after the user ID keeps folder 12 from matching files in folder 123. Files
            // holding one of the camera's own recordings are passed over here, because the loop
            // above has already judged where they lie.
            if (relative(file).rfind(c.camera_id + "/" + c.user_id + "/", 0) != 0 || own.count(hash))
                continue;
            const auto it = owner.find(hash);
            const std::string bytes = it != owner.end() ? "the bytes of " + it->second
                                                        : "unknown bytes (" + std::to_string(fs::file_size(file, ec)) +
                                                              " bytes)";
            findings.push_back({"recording", c.name,
                                relative(file) + ", in " + c.name + "'s folder, holds " + bytes + WrittenBy(file, hash),
                                ""});
        }
    }
    return findings;
}

// Names the manifest, and if possible the run, behind a file with foreign bytes. The file must lie
// in a camera's folder, at least two levels below the save folder, because the first two parts of
// its path are taken as the camera ID and the user ID.
std::string Judge::WrittenBy(const fs::path& file, const std::string& hash) const
{
    // The manifest in the camera's folder that lists the file ...
    const fs::path below = file.lexically_relative(facts_.save);
    auto part = below.begin();
    const fs::path camera_id = *part++;
    const fs::path folder = facts_.save / camera_id / *part;
    // Built in the form of a sha256sum line: the hash, two spaces, and the path as seen from the
    // camera's folder. For C/U/100/A.MP4 below the save folder, the path part is 100/A.MP4.
    const std::string listed = hash + "  " + file.lexically_relative(folder).generic_string();
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!IsManifestName(it->path().filename()))
            continue;
        std::ifstream in(it->path());
        bool found = false;
        // The whole line must be equal, so a manifest listing the same name with another hash does
        // not count. The search stops at the first hit.
        for (std::string line; !found && std::getline(in, line);)
            found = line == listed;
        if (!found)
            continue;
        // ... and the run that wrote that manifest.
        const std::string name = it->path().filename().string();
        // The run is recognised by the log line that announces writing to this manifest's full
        // path, and the text up to its first "]" gives the port. If no such line was logged, only
        // the manifest's name is returned.
        for (const LogLine& line : facts_.log)
            if (line.text.find(it->path().string() + "に書き込みます") != std::string::npos)
                return ", listed in " + name + " by the run at " + line.text.substr(0, line.text.find(']') + 1) +
                       " (manifest begun at " + Seconds(line.at) + " s)";
        return ", listed in " + name;
    }
    return ", in no manifest";
}

// Has sha256sum check each manifest against the files beside it. A file that is missing or differs
// fails the check, but a file that no manifest lists goes unnoticed here; Recordings looks at
// those.
std::vector<Finding> Judge::Manifests()
{
    std::vector<Finding> findings;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(facts_.save, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file() || !IsManifestName(it->path().filename()))
            continue;
        // The output goes beside the save folder, not into it, so the directory walk still under
        // way does not come across it.
        const fs::path output = facts_.save.parent_path() / (facts_.save.filename().string() + "-check.txt");
        // The command runs in the manifest's own folder because the listed paths are relative to
        // it. With --strict a malformed line fails too, and --quiet drops the good files, so the
        // output kept for the finding holds just the complaints.
        const std::string command = "cd '" + it->path().parent_path().string() +
                                    "' && sha256sum -c --strict --quiet '" + it->path().filename().string() +
                                    "' > '" + output.string() + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(output);
        const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::error_code removed;
        fs::remove(output, removed);
        // Any status but 0 is a finding, including a folder that could not be entered, since the
        // && then skips the check.
        if (status != 0)
            findings.push_back({"manifest", "", it->path().string() + " does not check:\n" + out, ""});
    }
    return findings;
}

// Gathers one camera's history for a finding: its stays with the states shown, its moves, the log
// of its last ports and the simulator's view. It judges nothing, and each part is cut to its
// newest entries.
std::string Judge::CameraReport(int camera) const
{
    const SoakCamera& c = site_.cameras[static_cast<std::size_t>(camera)];
    std::ostringstream out;
    out << "  camera " << c.name << " (IDs " << c.camera_id << "/" << c.user_id << ") ";
    if (c.docked)
        out << "at " << c.at.Text() << " since " << Seconds(c.docked_at) << " s, arrived in " << c.arrived_mode
            << " mode" << (c.msc_at_start ? ", in that mode when the engine started" : "") << "\n";
    else
        out << "out, last at " << c.at.Text() << "\n";

    // Its road through this phase: every stay at a port, and the states
    // that port showed meanwhile.
    std::size_t first = 0;
    // Ends on the last stay that began before the engine started, which is the one the camera was
    // in at that moment. This relies on the stays being in order of time; if none began that
    // early, the road starts at the first.
    for (std::size_t k = 0; k < c.dockings.size(); ++k)
        if (c.dockings[k].from <= facts_.started)
            first = k;
    // With 20 stays and `first` at 3, 17 would be shown; that is over 12, so the road starts at
    // stay 8 and the line below says 5 stays before.
    const std::size_t shown_from = c.dockings.size() - first > kReportDockings ? c.dockings.size() - kReportDockings : first;
    out << "  road (each stay at a port: the states the port showed meanwhile):\n";
    if (shown_from > first)
        out << "    (" << shown_from - first << " stays before)\n";
    for (std::size_t k = shown_from; k < c.dockings.size(); ++k) {
        const Docking& d = c.dockings[k];
        out << "    " << Seconds(d.from) << "-" << (d.until < 0 ? std::string("end") : Seconds(d.until)) << " s at "
            << d.at.Text() << " (" << d.how << "):";
        long previous = -1;
        int repeated = 0;
        // The port's events go on after this camera has left, so the loop stops at the end of the
        // stay. A negative `until` marks a stay that is still going on.
        for (const PortEvent* e : StatesAt(d.at, d.from)) {
            if (d.until >= 0 && e->at > d.until)
                break;
            // Repeats are only counted, and the count is written when the state changes: 21, 21,
            // 21, 11 becomes "21x3 11".
            if (e->state == previous) {
                ++repeated;
                continue;
            }
            if (repeated)
                out << "x" << repeated + 1;
            repeated = 0;
            previous = e->state;
            out << " " << e->state;
        }
        // The last series has no change of state after it, so its count is written here.
        if (repeated)
            out << "x" << repeated + 1;
        out << "\n";
    }

    // The log of its last two places, from the stay before the latest one.
    const std::size_t from = c.dockings.size() >= 2 ? c.dockings.size() - 2 : 0;
    const long long since = std::min(c.dockings[from].from, c.docked_at);
    std::set<Place> places;
    for (std::size_t d = from; d < c.dockings.size(); ++d)
        places.insert(c.dockings[d].at);

    out << "  moves:\n";
    // When there are more entries than the limit, the surplus at the front is skipped. Testing the
    // size first keeps the unsigned subtraction from wrapping.
    const std::size_t skip = c.journal.size() > kReportJournal ? c.journal.size() - kReportJournal : 0;
    for (std::size_t k = skip; k < c.journal.size(); ++k)
        out << "    " << c.journal[k] << "\n";

    // The same line in a row is shown once, with its count and its last time.
    struct Shown {
        // Both pointers lead into facts_.log, which stays unchanged while the report is built.
        const LogLine* first;
        const LogLine* last;
        int count;
    };
    std::vector<Shown> lines;
    for (const LogLine& line : facts_.log) {
        // Lines from up to 50 ms before the stay are still taken in.
        if (line.at < since - 50)
            continue;
        if (std::none_of(places.begin(), places.end(),
                         [&](const Place& place) { return StartsWith(line.text, "[" + place.Text() + "] "); }))
            continue;
        // The comparison is with the last line kept, not the last one logged, so lines of other
        // ports in between do not break up a series.
        if (!lines.empty() && lines.back().first->text == line.text) {
            lines.back().last = &line;
            ++lines.back().count;
        } else {
            lines.push_back({&line, &line, 1});
        }
    }
    out << "  log of " << (places.size() > 1 ? "these ports" : "the port") << " since " << Seconds(since)
        << " s:\n";
    const std::size_t skip_lines = lines.size() > kReportLines ? lines.size() - kReportLines : 0;
    if (skip_lines)
        out << "    (" << skip_lines << " lines before)\n";
    for (std::size_t k = skip_lines; k < lines.size(); ++k) {
        out << "    " << Seconds(lines[k].first->at) << "  " << lines[k].first->text;
        if (lines[k].count > 1)
            out << "  (x" << lines[k].count << ", the last at " << Seconds(lines[k].last->at) << ")";
        out << "\n";
    }

    // This view was taken once the site was quiet and before the engine shut down, so it shows the
    // camera as the port findings saw it. The section is left out if the simulator does not list
    // the camera.
    if (const Json* sim = SimCamera(c.name, facts_.status)) {
        out << "  simulator: mode " << (*sim)["mode"].get<std::string>() << ", letter "
            << ((*sim)["letter"].get<std::string>().empty() ? "none" : (*sim)["letter"].get<std::string>())
            << "; last commands:";
        const Json& commands = (*sim)["commands"];
        const std::size_t skip_commands = commands.size() > kReportCommands ? commands.size() - kReportCommands : 0;
        for (std::size_t k = skip_commands; k < commands.size(); ++k) {
            const Json& command = commands[k];
            // Each command is written as channel:command:status, with its detail in brackets only
            // when that is shorter than 20 bytes, to keep the list on one readable line.
            out << " " << command["channel"].get<std::string>() << ":" << command["command"].get<std::string>()
                << ":" << command["status"].get<int>();
            const std::string detail = command["detail"].get<std::string>();
            if (!detail.empty() && detail.size() < 20)
                out << "(" << detail << ")";
        }
        out << "\n";
    }
    return out.str();
}

}  // namespace soak
