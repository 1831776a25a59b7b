#pragma once
// The USB thread's conversations with cameras, each due at a moment: the
// thread runs every step that is due, then sleeps until the next one is. One
// conversation per record at a time; another for the same record waits
// behind it. A conversation never starts before the rest its camera is owed
// by the one before it (with the same device), whatever record that was for.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "supervision/Conversation.h"

class ConversationQueue {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Adds a conversation about its record, due at `due`.
    void Add(std::unique_ptr<Conversation> conversation, TimePoint due);
    // A conversation about the record runs or waits.
    bool Busy(const PortRecord* record) const;
    // The record goes: its conversations end without their last steps
    // (one running just now ends when its step returns).
    void DropFor(const PortRecord* record, ConversationContext& context);
    // Ends the conversations for which `gone` is true (their camera left).
    void DropIf(const std::function<bool(const Conversation&)>& gone, ConversationContext& context);
    // The thread ends: every conversation that does not finish then ends
    // now; the others run to their end, resting on the context's clock.
    void WindDown(ConversationContext& context);

    // When the next step is due; none without conversations.
    std::optional<TimePoint> NextDue() const;
    // Runs every step that is due by now, in the order they fell due, until
    // none is. A conversation waiting for a turn is looked at again as soon
    // as another conversation ends.
    void RunDue(ConversationContext& context);

private:
    struct Entry {
        std::unique_ptr<Conversation> conversation;
        TimePoint due;
        std::uint64_t order = 0;
        bool dropped = false;
        bool retrying = false;  // waits for a turn
    };

    // Ends every conversation and forgets the rests owed.
    void AbandonAll(ConversationContext& context);
    void Activate(Entry entry);
    void StartNextFor(const PortRecord* record);

    std::list<Entry> active_;   // at most one per record
    std::list<Entry> waiting_;  // behind the active one of their record, in the order added
    std::map<const libusb_device*, TimePoint> resting_;  // rests owed by a conversation that ended
    std::uint64_t added_ = 0;
    const Conversation* running_ = nullptr;
};
