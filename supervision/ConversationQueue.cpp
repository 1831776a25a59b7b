/*
 * Keeps conversations in two lists: active_ holds those that may step, waiting_ those queued
 * behind an active one on the same record. Add sorts a newcomer into one of them; RunDue steps the
 * earliest due entry and, when it ends without a follow-up, has StartNextFor move up the next.
 * While a step runs, running_ names it, so a drop made from inside that step marks the entry and
 * leaves the erasing to RunDue. Nothing here locks, so calls must not overlap across threads.
 */
#include "supervision/ConversationQueue.h"

#include <algorithm>

void ConversationQueue::Add(std::unique_ptr<Conversation> conversation, TimePoint due)
{
    Entry entry{std::move(conversation), due, ++added_};
    if (Busy(&entry.conversation->Record())) {
        waiting_.push_back(std::move(entry));
        return;
    }
    Activate(std::move(entry));
}

void ConversationQueue::Activate(Entry entry)
{
    // Applied here rather than in Add, as a rest may be entered while the conversation waits: due
    // at 100 ms with a rest until 300 ms, it becomes due at 300 ms.
    if (const auto rest = resting_.find(entry.conversation->Device()); rest != resting_.end())
        entry.due = std::max(entry.due, rest->second);
    active_.push_back(std::move(entry));
}

void ConversationQueue::StartNextFor(const PortRecord* record)
{
    const auto next = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const Entry& e) { return &e.conversation->Record() == record; });
    if (next == waiting_.end())
        return;
    Entry entry = std::move(*next);
    waiting_.erase(next);
    Activate(std::move(entry));
}

bool ConversationQueue::Busy(const PortRecord* record) const
{
    // A dropped entry whose step is still returning does not count, so its record can take a new
    // conversation at once.
    return std::any_of(active_.begin(), active_.end(),
                       [&](const Entry& e) { return !e.dropped && &e.conversation->Record() == record; });
}

void ConversationQueue::DropFor(const PortRecord* record, ConversationContext& context)
{
    DropIf([&](const Conversation& c) { return &c.Record() == record; }, context);
}

void ConversationQueue::DropIf(const std::function<bool(const Conversation&)>& gone, ConversationContext& context)
{
    for (std::list<Entry>* list : {&waiting_, &active_}) {
        for (auto it = list->begin(); it != list->end();) {
            if (it->dropped || !gone(*it->conversation)) {
                ++it;
                continue;
            }
            it->conversation->Abandon(context);
            // Erasing it here would destroy the object whose Step is still on the call stack.
            if (it->conversation.get() == running_) {
                it->dropped = true;  // removed once its step returns
                ++it;
            } else {
                it = list->erase(it);
            }
        }
    }
}

void ConversationQueue::AbandonAll(ConversationContext& context)
{
    DropIf([](const Conversation&) { return true; }, context);
    resting_.clear();
}

void ConversationQueue::WindDown(ConversationContext& context)
{
    DropIf([](const Conversation& c) { return !c.FinishesWhenTheThreadEnds(); }, context);
    // Behind a conversation that ended, nothing starts any more.
    for (Entry& e : waiting_)
        e.conversation->Abandon(context);
    waiting_.clear();
    while (const auto due = NextDue()) {
        // Rounded up: with 0.4 ms left, rounding down would give 0, and the loop would spin with
        // nothing due yet.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - context.services.clock.Steady());
        if (wait.count() > 0)
            context.services.clock.Wait(wait);
        RunDue(context);
    }
    AbandonAll(context);
}

std::optional<ConversationQueue::TimePoint> ConversationQueue::NextDue() const
{
    std::optional<TimePoint> next;
    for (const Entry& e : active_)
        if (!e.dropped && (!next || e.due < *next))
            next = e.due;
    return next;
}

void ConversationQueue::RunDue(ConversationContext& context)
{
    std::erase_if(resting_, [&](const auto& rest) { return rest.second <= context.services.clock.Steady(); });
    for (;;) {
        // Read anew each round, since a step takes time and others may fall due meanwhile.
        const TimePoint now = context.services.clock.Steady();
        auto due = active_.end();
        for (auto it = active_.begin(); it != active_.end(); ++it)
            if (!it->dropped && it->due <= now &&
                (due == active_.end() || it->due < due->due || (it->due == due->due && it->order < due->order)))
                due = it;
        if (due == active_.end())
            return;

        running_ = due->conversation.get();
        const NextStep next = due->conversation->Step(context);
        running_ = nullptr;
        // Taken now, because the conversation is destroyed by the erase or replaced by its
        // follow-up below.
        const PortRecord* record = &due->conversation->Record();
        const libusb_device* device = due->conversation->Device();
        // A rest outranks a retry: given 200 ms of rest and 50 ms of retry, only the rest counts.
        // With neither, the next step is due at once.
        TimePoint at = context.services.clock.Steady();
        if (next.rest.count() > 0)
            at = context.services.clock.RestUntil(next.rest);
        else if (next.retry.count() > 0)
            at += next.retry;
        if (due->dropped || next.over) {
            // Whatever talks to the camera next waits for its rest.
            if (next.rest.count() > 0)
                resting_[device] = at;
        }
        if (due->dropped) {
            active_.erase(due);
            continue;
        }
        if (!next.over) {
            due->due = at;
            due->retrying = next.retry.count() > 0 && next.rest.count() == 0;
            continue;
        }
        // The follow-up inherits the entry, so it goes ahead of waiting conversations and bypasses
        // Activate; the rest reaches it through at.
        if (std::unique_ptr<Conversation> follow_up = due->conversation->TakeFollowUp()) {
            due->conversation = std::move(follow_up);
            due->due = std::max(at, due->due);
            continue;
        }
        active_.erase(due);
        // resting_ is filled by now, so Activate can hold the next one back until its camera's
        // rest is over.
        StartNextFor(record);
        // A turn another conversation waited for may be free now.
        for (Entry& e : active_)
            if (e.retrying)
                e.due = std::min(e.due, at);
    }
}
