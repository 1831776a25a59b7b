#include "supervision/ModeSwitchTurn.h"

#include <algorithm>
#include <chrono>

void TurnGrant::Grant()
{
    {
        std::lock_guard lock(mutex_);
        answer_ = Answer::Granted;
    }
    answered_.notify_all();
}

void TurnGrant::Refuse()
{
    {
        std::lock_guard lock(mutex_);
        answer_ = Answer::Refused;
    }
    answered_.notify_all();
}

bool TurnGrant::Wait(const std::function<bool()>& give_up)
{
    std::unique_lock lock(mutex_);
    while (!answered_.wait_for(lock, std::chrono::milliseconds(100), [this] { return answer_ != Answer::None; }))
        if (give_up())
            return false;
    return answer_ == Answer::Granted;
}

bool ModeSwitchTurn::TryTake(const Conversation* holder)
{
    if (holder_ == Asker(holder))
        return true;
    // In line from its first try on, also while someone has the turn.
    if (std::find(asking_.begin(), asking_.end(), Asker(holder)) == asking_.end())
        asking_.push_back(holder);
    if (Held() || asking_.front() != Asker(holder))
        return false;
    asking_.pop_front();
    holder_ = holder;
    return true;
}

void ModeSwitchTurn::Give(const Conversation* holder)
{
    std::erase(asking_, Asker(holder));
    if (holder && holder_ == Asker(holder))
        holder_ = std::monostate{};
    GrantNext();
}

void ModeSwitchTurn::Ask(std::uint64_t serial, std::shared_ptr<TurnGrant> grant)
{
    if (holder_ == Asker(serial)) {
        grant->Grant();
        return;
    }
    grants_[serial] = std::move(grant);
    if (std::find(asking_.begin(), asking_.end(), Asker(serial)) == asking_.end())
        asking_.push_back(serial);
    GrantNext();
}

void ModeSwitchTurn::Give(std::uint64_t serial)
{
    std::erase(asking_, Asker(serial));
    grants_.erase(serial);
    if (holder_ == Asker(serial))
        holder_ = std::monostate{};
    GrantNext();
}

void ModeSwitchTurn::Forget(std::uint64_t serial)
{
    if (const auto it = grants_.find(serial); it != grants_.end()) {
        it->second->Refuse();
        grants_.erase(it);
    }
    Give(serial);
}

void ModeSwitchTurn::GrantNext()
{
    // A conversation first in line takes the turn itself at its next step.
    if (Held() || asking_.empty() || !std::holds_alternative<std::uint64_t>(asking_.front()))
        return;
    const std::uint64_t serial = std::get<std::uint64_t>(asking_.front());
    asking_.pop_front();
    holder_ = serial;
    if (const auto it = grants_.find(serial); it != grants_.end()) {
        it->second->Grant();
        grants_.erase(it);
    }
}
