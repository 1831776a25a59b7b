#pragma once
// The churn of a busy site: cameras re-plugged, moved, swapped, re-seated,
// pulled out while they switch to mass-storage mode or while they are
// collected, docked again later (in either mode), and given new recordings
// while they are out. Some moves are drawn at random, others answer what
// the ports show (state 9: the switch to mass-storage mode was ordered;
// state 21: the collection runs). Every choice comes from one generator, so
// a seed repeats the choices (the moments follow the engine).

#include <array>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "SoakRecorders.h"
#include "SoakSite.h"

namespace soak {

enum class Move {
    Replug,               // out, and in again at the same port a moment later
    MoveSameStation,      // to a free port of the same station
    MoveOtherStation,     // to a free port of another station
    Swap,                 // two cameras change places
    Reseat,               // out and in at once, at the same port
    SwitchArrivesMsc,     // moved after its port showed 9, arriving in mass-storage mode
    SwitchArrivesSimple,  // the same, arriving in simple mode
    PullDuringCollection, // pulled while its port showed 21
    Redock,               // a pulled camera docked again, 10 to 50 (scaled) seconds later
    AddWhileOut,          // a recording added while the camera is out
    DockInMsc,            // docked in mass-storage mode (plug ... mode=msc)
    TakeOut,              // pulled at any moment, docked again later
};
inline constexpr int kMoveKinds = static_cast<int>(Move::TakeOut) + 1;
const char* MoveName(Move move);
// The kinds every soak must have done at least once.
bool Required(Move move);

using MoveCounts = std::array<int, kMoveKinds>;

class Churn {
public:
    // `scale` shrinks the site's times (10 to 50 s away become 1 to 5 s at 0.1).
    Churn(Site& site, TimedWindow& window, std::mt19937& rng, double scale);

    // Churns until the moment `until` (ms); `between` runs in every round.
    template <typename Between>
    void Run(long long until, Between between)
    {
        while (NowMs() < until) {
            between();
            Round();
        }
    }
    // Docks every camera that is out now (where it was due back, or any
    // free port), in the mode it was to come back in; false when the
    // simulator kept refusing one.
    bool DockEveryone();

    const MoveCounts& Counts() const { return counts_; }

private:
    struct Due {
        long long at = 0;
        int camera = 0;
        Move kind = Move::Redock;
        std::optional<Place> to;  // the place kept for it; none: chosen when due
        std::string mode;         // "" keeps its mode
    };

    void Round();
    void Answer(const PortEvent& event);
    void DrawMove();
    void RunDue(bool all);
    void Dock(const Due& due);

    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <typename T>
    const T& Pick(const std::vector<T>& from)
    {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng_)];
    }
    long long Away();  // how long a pulled camera stays out (ms)
    std::vector<int> Idle(bool docked) const;  // cameras no move holds
    std::string RedockMode();
    void Count(Move move) { ++counts_[static_cast<std::size_t>(move)]; }
    int CountOf(Move move) const { return counts_[static_cast<std::size_t>(move)]; }

    Site& site_;
    TimedWindow& window_;
    std::mt19937& rng_;
    double scale_;
    std::size_t cursor_ = 0;
    std::map<Place, PortEvent> last_state_;  // the latest state event of every port
    // The port shows its camera on its way back to simple mode.
    bool Returning(const Place& place) const;
    std::vector<Due> due_;
    MoveCounts counts_{};
};

}  // namespace soak
