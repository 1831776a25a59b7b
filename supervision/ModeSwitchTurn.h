#pragma once
// The turn to change a camera's mode: one camera at a time is switched to
// mass-storage mode or sent back to simple mode, through its command and the
// rest after it, in the order the turn was asked for. The thread that
// writes the port table keeps it (the USB thread; at the end the engine's
// closing thread): the USB thread's conversations take it directly; a
// collection asks for it through the engine's inbox and waits for its grant,
// so that no lock is held by anyone across a command, a rest or a log line.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

class Conversation;

// A collection's wait for the turn.
class TurnGrant {
public:
    // The keeper of the turn.
    void Grant();
    void Refuse();  // the collection's record has gone
    // The collection: true once granted; false when refused, or when
    // `give_up` (looked at every tenth of a second) says so first.
    bool Wait(const std::function<bool()>& give_up);

private:
    enum class Answer { None, Granted, Refused };
    std::mutex mutex_;
    std::condition_variable answered_;
    Answer answer_ = Answer::None;
};

class ModeSwitchTurn {
public:
    // A conversation: takes the turn unless someone has it or asked first.
    bool TryTake(const Conversation* holder);
    // Gives the turn back if `holder` has it, and forgets that it asked.
    void Give(const Conversation* holder);

    // A collection (by its record's serial) asks; its grant comes when the
    // turn is its own.
    void Ask(std::uint64_t serial, std::shared_ptr<TurnGrant> grant);
    void Give(std::uint64_t serial);
    // The record has gone: its collection's ask is refused, a turn it has is
    // taken back.
    void Forget(std::uint64_t serial);

    bool Held() const { return !std::holds_alternative<std::monostate>(holder_); }

private:
    using Asker = std::variant<std::monostate, const Conversation*, std::uint64_t>;
    // Grants the turn to the collection first in line when it is free.
    void GrantNext();

    Asker holder_;
    std::deque<Asker> asking_;
    std::map<std::uint64_t, std::shared_ptr<TurnGrant>> grants_;
};
