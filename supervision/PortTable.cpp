#include "supervision/PortTable.h"

#include <algorithm>
#include <cstring>

#include "collection/MyFileSaveThread.h"

PortRecordList& PortTable = *new PortRecordList;
// Recursive: the free drive letter check takes it while the poll already
// holds it for a waiting camera.
wxMutex& PortTableLock = *new wxMutex(wxMUTEX_RECURSIVE);
wxMutex& ModeSwitchLock = *new wxMutex;

PortRecord::PortRecord() = default;

PortRecord::~PortRecord()
{
    if (save_thread && save_started)
        save_thread->StopAndWait();
}

void PortRecordList::Append(std::unique_ptr<PortRecord> record)
{
    records_.push_back(std::move(record));
}

std::unique_ptr<PortRecord> PortRecordList::Erase(PortRecord* record)
{
    auto it = std::find_if(records_.begin(), records_.end(),
                           [record](const auto& r) { return r.get() == record; });
    if (it == records_.end())
        return nullptr;
    std::unique_ptr<PortRecord> owned = std::move(*it);
    records_.erase(it);
    return owned;
}

PortRecord* PortRecordList::FindByAddress(std::uint8_t dock_no, std::uint8_t port_no) const
{
    for (const auto& r : records_)
        if (r->dock_no == dock_no && r->port_no == port_no)
            return r.get();
    return nullptr;
}

PortRecord* PortRecordList::FindByLocation(std::uint8_t bus, const std::uint8_t* path, int path_len) const
{
    for (const auto& r : records_)
        if (r->bus == bus && r->path_len == path_len &&
            std::memcmp(r->path, path, static_cast<size_t>(path_len)) == 0)
            return r.get();
    return nullptr;
}

PortRecord* PortRecordList::FindByIdentity(const std::string& camera_id, const std::string& user_id) const
{
    for (const auto& r : records_)
        if (r->camera_id && r->user_id && *r->camera_id == camera_id && *r->user_id == user_id)
            return r.get();
    return nullptr;
}

int PortRecordList::CountInStates(std::initializer_list<int> states) const
{
    int count = 0;
    for (const auto& r : records_)
        if (std::find(states.begin(), states.end(), r->state.load()) != states.end())
            ++count;
    return count;
}
