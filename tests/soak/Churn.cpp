/*
 * Keeps simulated cameras moving between ports during a soak run. Each Round reads the new port
 * events, answers those that show a camera about to switch or being copied, docks the cameras
 * whose time has come and now and then draws a move of its own. A camera that is to return later
 * is marked busy and gets an entry in due_; until Dock has put it back, no other move touches it
 * except an added recording. A move is counted once the simulator has accepted it, and kinds not
 * yet counted are favoured. DockEveryone brings back whatever is still out.
 */
#include "Churn.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "supervision/PortState.h"
#include "supervision/ThreadEvents.h"

namespace soak {

namespace {

// How often the churn looks at the ports, and how often, on average, it
// makes a move of its own.
constexpr std::chrono::milliseconds kRound{20};
// With rounds of 20 ms the chance is 20 / 300 per round, about one draw in 15 rounds.
constexpr long long kMeanDrawMs = 300;
// An answer to a port's state comes while the state is fresh.
constexpr long long kFreshMs = 300;
// Most cameras out at once.
constexpr int kMostOut = 6;

}  // namespace

// The names stand in the order of the enumeration. The assertion below checks their number but not
// their order, so a change in one place needs the same change in the other.
const char* MoveName(Move move)
{
    static constexpr const char* names[] = {
        "re-plug at the same port",     "move to a free port of the same station",
        "move to another station",      "swap of two cameras",
        "re-seat (out and in at once)", "move during the switch, arriving in MSC mode",
        "move during the switch, arriving in simple mode", "pull during collection",
        "re-dock after 10-50 s (scaled)", "recording added while out",
        "docked in MSC mode (mode=msc)", "taken out at any moment",
    };
    static_assert(std::size(names) == kMoveKinds);
    return names[static_cast<std::size_t>(move)];
}

// A kind added to Move later is required unless it is excepted here.
bool Required(Move move)
{
    return move != Move::TakeOut;
}

Churn::Churn(Site& site, TimedWindow& window, std::mt19937& rng, double scale)
    : site_(site), window_(window), rng_(rng), scale_(scale)
{
}

// Milliseconds, drawn evenly from 10 to 50 s and then scaled: a scale of 0.1 gives 1 to 5 s.
long long Churn::Away()
{
    return static_cast<long long>(std::uniform_real_distribution<double>(10000, 50000)(rng_) * scale_);
}

// Busy cameras are left out because an entry in due_ already decides what happens to them next.
std::vector<int> Churn::Idle(bool docked) const
{
    std::vector<int> idle;
    for (int i = 0; i < kCameras; ++i) {
        const SoakCamera& c = site_.cameras[static_cast<std::size_t>(i)];
        if (!c.busy && c.docked == docked)
            idle.push_back(i);
    }
    return idle;
}

// True when the last event seen from the port was ToSimple. A port without any event gives false,
// and find, unlike the index operator, adds no entry for it.
bool Churn::Returning(const Place& place) const
{
    const auto it = last_state_.find(place);
    return it != last_state_.end() && it->second.state == StateNumber(PortState::ToSimple);
}

// Gives "msc" until a docking in that mode has been counted; after that the empty mode, "simple"
// and "msc" come in 45, 30 and 25 of 100 cases.
std::string Churn::RedockMode()
{
    if (CountOf(Move::DockInMsc) == 0)
        return "msc";
    const int pick = std::discrete_distribution<int>({45, 30, 25})(rng_);
    return pick == 0 ? "" : pick == 1 ? "simple" : "msc";
}

void Churn::Round()
{
    // Answers wait until the whole batch has been read, so that last_state_ then holds each port's
    // newest event.
    std::vector<PortEvent> answer;
    for (const PortEvent& e : window_.Since(cursor_)) {
        if (e.id != ID_PORT_STATE)
            continue;
        last_state_[{e.dock, e.port}] = e;
        if (e.state == StateNumber(PortState::ToMsc) || e.state == StateNumber(PortState::Collecting))
            answer.push_back(e);
    }
    // An event is answered if it is still its port's newest and less than 300 ms old. When ToMsc
    // and Collecting of one port arrive in the same batch, just the Collecting is answered.
    for (const PortEvent& e : answer) {
        const PortEvent& last = last_state_[{e.dock, e.port}];
        if (last.at == e.at && last.state == e.state && NowMs() - e.at < kFreshMs)
            Answer(e);
    }
    RunDue(false);
    // Moves of its own come as a Poisson stream.
    if (Chance(static_cast<double>(kRound.count()) / kMeanDrawMs))
        DrawMove();
    std::this_thread::sleep_for(kRound);
}

void Churn::Answer(const PortEvent& event)
{
    const Place place{event.dock, event.port};
    const std::optional<int> camera = site_.At(place);
    // The port may have been emptied since the event, or its camera may already be waiting for
    // another move.
    if (!camera || site_.cameras[static_cast<std::size_t>(*camera)].busy)
        return;
    SoakCamera& c = site_.cameras[static_cast<std::size_t>(*camera)];

    if (event.state == StateNumber(PortState::Collecting)) {
        const bool none_yet = CountOf(Move::PullDuringCollection) == 0;
        // The first pull is certain as soon as fewer than six cameras are out; later ones happen
        // in 3 of 10 cases.
        if (site_.OutCount() >= kMostOut || !Chance(none_yet ? 1.0 : 0.3))
            return;
        if (!site_.Unplug(*camera, "pull during collection (port showed 21)"))
            return;
        Count(Move::PullDuringCollection);
        c.busy = true;
        // No port and the mode "?" leave both choices to Dock, at the time of the return. The
        // return is counted as a Redock, separately from the pull.
        due_.push_back({NowMs() + Away(), *camera, Move::Redock, std::nullopt, "?"});
        if (Chance(0.5) && site_.AddRecording(*camera, rng_))
            Count(Move::AddWhileOut);
        return;
    }

    // The camera has taken the order to switch: it leaves the bus shortly
    // and comes back in mass-storage mode, unless it is docked anew in
    // simple mode.
    const bool msc_missing = CountOf(Move::SwitchArrivesMsc) == 0;
    const bool simple_missing = CountOf(Move::SwitchArrivesSimple) == 0;
    // While either kind of arrival is still uncounted, each opportunity is taken.
    if (!Chance(msc_missing || simple_missing ? 1.0 : 0.3))
        return;
    std::string mode = Chance(0.5) ? "" : "simple";
    // When exactly one kind of arrival is missing, the mode is set to produce it; when both or
    // neither are, the coin toss above stands.
    if (msc_missing != simple_missing)
        mode = msc_missing ? "" : "simple";
    const std::vector<Place> free = site_.FreePorts();
    // 0 docks the camera anew at its own port, 1 takes it out for a moment, 2 moves it to another
    // port. 2 is in the range only if a port is free, so Pick never gets an empty list.
    const int how = std::uniform_int_distribution<int>(0, free.empty() ? 1 : 2)(rng_);
    if (how == 1) {
        // Out now, in again at the same port a moment later.
        if (!site_.Unplug(*camera, "move during the switch (port showed 9)"))
            return;
        c.busy = true;
        // Keeps other moves from taking the port until Dock releases it.
        site_.Reserve(place);
        const long long later = std::uniform_int_distribution<long long>(50, 600)(rng_);
        // The kind is provisional: Dock counts this entry by the mode in which the camera arrives.
        due_.push_back({NowMs() + later, *camera, Move::SwitchArrivesMsc, place, mode});
        return;
    }
    const Place to = how == 0 ? place : Pick(free);
    // Counted by the mode the camera really arrived in, which may differ from what was intended.
    if (site_.Plug(*camera, to, mode, "move during the switch (port showed 9)"))
        Count(c.arrived_mode == "simple" ? Move::SwitchArrivesSimple : Move::SwitchArrivesMsc);
}

// Lists the moves possible at this moment, draws one by weight and carries it out.
void Churn::DrawMove()
{
    const std::vector<int> docked = Idle(true);
    // Busy cameras are included, since a new recording does not disturb their pending return.
    std::vector<int> out;
    for (int i = 0; i < kCameras; ++i)
        if (!site_.cameras[static_cast<std::size_t>(i)].docked)
            out.push_back(i);
    const std::vector<Place> free = site_.FreePorts();
    // A docked idle camera with a free port on its own station, or on another.
    std::vector<std::pair<int, Place>> same, other;
    for (int camera : docked)
        for (const Place& p : free)
            (p.dock == site_.cameras[static_cast<std::size_t>(camera)].at.dock ? same : other).push_back({camera, p});

    std::vector<std::pair<Move, double>> choices;
    // A kind not yet counted weighs five times as much, so a first swap has 7.5 instead of 1.5.
    // Offering just what is possible also lets the cases below call Pick without testing for an
    // empty list.
    const auto offer = [&](Move move, double weight, bool possible) {
        if (possible)
            choices.push_back({move, CountOf(move) == 0 ? weight * 5 : weight});
    };
    offer(Move::Replug, 3, !docked.empty());
    offer(Move::MoveSameStation, 2, !same.empty());
    offer(Move::MoveOtherStation, 2, !other.empty());
    offer(Move::Swap, 1.5, docked.size() >= 2);
    offer(Move::Reseat, 2, !docked.empty());
    offer(Move::TakeOut, 1.5, !docked.empty() && site_.OutCount() < kMostOut);
    offer(Move::AddWhileOut, 2, !out.empty());
    if (choices.empty())
        return;
    std::vector<double> weights;
    for (const auto& choice : choices)
        weights.push_back(choice.second);
    const Move move = choices[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(rng_)].first;

    switch (move) {
    case Move::Replug: {
        const int camera = Pick(docked);
        const Place place = site_.cameras[static_cast<std::size_t>(camera)].at;
        if (!site_.Unplug(camera, "re-plug", Returning(place)))
            return;
        site_.cameras[static_cast<std::size_t>(camera)].busy = true;
        site_.Reserve(place);
        const long long later = std::uniform_int_distribution<long long>(100, 1000)(rng_);
        // Not counted yet: Dock does that when the camera is back in its port.
        due_.push_back({NowMs() + later, camera, Move::Replug, place, ""});
        return;
    }
    case Move::MoveSameStation:
    case Move::MoveOtherStation: {
        const auto& [camera, to] = Pick(move == Move::MoveSameStation ? same : other);
        if (site_.Plug(camera, to, "", MoveName(move)))
            Count(move);
        return;
    }
    case Move::Swap: {
        const int a = Pick(docked);
        int b = a;
        // Ends because a swap is offered only with two or more idle docked cameras.
        while (b == a)
            b = Pick(docked);
        const Place at_a = site_.cameras[static_cast<std::size_t>(a)].at;
        const Place at_b = site_.cameras[static_cast<std::size_t>(b)].at;
        const std::string with_a = "swap with " + site_.cameras[static_cast<std::size_t>(b)].name;
        const std::string with_b = "swap with " + site_.cameras[static_cast<std::size_t>(a)].name;
        // Both cameras must be out before either goes in, as each needs the other's port. The
        // first step that fails stops the rest.
        if (site_.Unplug(a, with_a, Returning(at_a)) && site_.Unplug(b, with_b, Returning(at_b)) &&
            site_.Plug(a, at_b, "", with_a) &&
            site_.Plug(b, at_a, "", with_b)) {
            Count(move);
            return;
        }
        // Whichever the simulator left out comes back wherever there is room.
        for (const int camera : {a, b})
            if (!site_.cameras[static_cast<std::size_t>(camera)].docked) {
                site_.cameras[static_cast<std::size_t>(camera)].busy = true;
                // Due at once, which means the next Round. It counts as a Redock, not as a swap.
                due_.push_back({NowMs(), camera, Move::Redock, std::nullopt, ""});
            }
        return;
    }
    case Move::Reseat: {
        const int camera = Pick(docked);
        if (site_.Plug(camera, site_.cameras[static_cast<std::size_t>(camera)].at, "", "re-seat"))
            Count(move);
        return;
    }
    case Move::TakeOut: {
        const int camera = Pick(docked);
        if (!site_.Unplug(camera, "taken out", Returning(site_.cameras[static_cast<std::size_t>(camera)].at)))
            return;
        // Counted on leaving; the return counts as a Redock.
        Count(move);
        site_.cameras[static_cast<std::size_t>(camera)].busy = true;
        due_.push_back({NowMs() + Away(), camera, Move::Redock, std::nullopt, "?"});
        return;
    }
    case Move::AddWhileOut:
        if (site_.AddRecording(Pick(out), rng_))
            Count(move);
        return;
    // The remaining kinds are never offered above; they come about in Answer and Dock.
    default:
        return;
    }
}

void Churn::RunDue(bool all)
{
    const long long now = NowMs();
    std::vector<Due> ready;
    // Ready entries leave due_ before any is docked, because Dock may append to due_. An entry put
    // back that way waits for the next call instead of being retried in this one.
    std::erase_if(due_, [&](const Due& d) {
        if (!all && d.at > now)
            return false;
        ready.push_back(d);
        return true;
    });
    for (const Due& d : ready)
        Dock(d);
}

void Churn::Dock(const Due& due)
{
    SoakCamera& c = site_.cameras[static_cast<std::size_t>(due.camera)];
    Place to;
    if (due.to) {
        to = *due.to;
        // The port has to be given up before Plug can use it; if Plug fails it is reserved again
        // for the next attempt.
        site_.Release(to);
    } else {
        const std::vector<Place> free = site_.FreePorts();
        if (free.empty()) {
            // With no port free the camera stays busy and tries again in 200 ms; a mode of "?" is
            // kept, so it is drawn at that later attempt.
            due_.push_back({NowMs() + 200, due.camera, due.kind, std::nullopt, due.mode});
            return;
        }
        const bool home_free = std::find(free.begin(), free.end(), c.at) != free.end();
        // Half the time a camera goes back to the port it left, if that is free; otherwise any
        // free port may be picked, that one included.
        to = home_free && Chance(0.5) ? c.at : Pick(free);
    }
    const std::string mode = due.mode == "?" ? RedockMode() : due.mode;
    const std::string why = due.kind == Move::Redock            ? "re-dock"
                            : due.kind == Move::SwitchArrivesMsc ? "move during the switch (port showed 9)"
                                                                 : MoveName(due.kind);
    if (!site_.Plug(due.camera, to, mode, why)) {
        if (due.to)
            site_.Reserve(to);
        due_.push_back({NowMs() + 200, due.camera, due.kind, due.to, due.mode});
        return;
    }
    // Cleared only after a successful Plug, so a camera still waiting stays out of other moves.
    c.busy = false;
    if (due.kind == Move::SwitchArrivesMsc)
        Count(c.arrived_mode == "simple" ? Move::SwitchArrivesSimple : Move::SwitchArrivesMsc);
    else
        Count(due.kind);
    // Comes on top of the count for the move itself, so one docking can count for two kinds.
    if (mode == "msc")
        Count(Move::DockInMsc);
}

// Ignores the due times, so entries that Dock puts back for 200 ms later are retried in the next
// pass without waiting. Returns false if some are still left after 50 passes.
bool Churn::DockEveryone()
{
    // Every camera out has a free port: there are as many ports as cameras.
    for (int round = 0; round < 50 && !due_.empty(); ++round)
        RunDue(true);
    return due_.empty();
}

}  // namespace soak
