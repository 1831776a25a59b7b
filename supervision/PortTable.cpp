#include "supervision/PortTable.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "supervision/CollectionRun.h"

PortRecord::PortRecord() = default;

PortRecord::~PortRecord()
{
    EndCollection();
}

void PortRecord::EndCollection()
{
    // A run that was never started has no thread to wait for.
    if (save_thread && save_started) {
        save_thread->RequestStop();
        save_thread->Wait();
    }
    save_started = false;
    save_thread.reset();
}

void PortTable::Append(std::unique_ptr<PortRecord> record)
{
    records_.push_back(std::move(record));
}

std::unique_ptr<PortRecord> PortTable::Erase(PortRecord* record)
{
    auto it = std::find_if(records_.begin(), records_.end(),
                           [record](const auto& r) { return r.get() == record; });
    if (it == records_.end())
        return nullptr;
    std::unique_ptr<PortRecord> owned = std::move(*it);
    records_.erase(it);
    return owned;
}

PortRecord* PortTable::FindByAddress(std::uint8_t dock_no, std::uint8_t port_no) const
{
    for (const auto& r : records_)
        if (r->dock_no == dock_no && r->port_no == port_no)
            return r.get();
    return nullptr;
}

PortRecord* PortTable::FindByLocation(std::uint8_t bus, const std::uint8_t* path, int path_len) const
{
    for (const auto& r : records_)
        if (r->bus == bus && r->path_len == path_len &&
            std::memcmp(r->path, path, static_cast<size_t>(path_len)) == 0)
            return r.get();
    return nullptr;
}

PortRecord* PortTable::FindByIdentity(const std::string& camera_id, const std::string& user_id) const
{
    for (const auto& r : records_)
        if (r->camera_id && r->user_id && *r->camera_id == camera_id && *r->user_id == user_id)
            return r.get();
    return nullptr;
}

int PortTable::CountInStates(std::initializer_list<int> states) const
{
    int count = 0;
    for (const auto& r : records_)
        if (std::find(states.begin(), states.end(), r->state.load()) != states.end())
            ++count;
    return count;
}

std::vector<std::unique_ptr<PortRecord>> PortTable::TakeAll()
{
    return std::exchange(records_, {});
}
