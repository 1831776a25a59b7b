#include "collection/ByteMeter.h"

#include <algorithm>

ByteMeter::ByteMeter(std::uint64_t total, Time start, std::chrono::milliseconds interval,
                     std::chrono::milliseconds window)
    : total_(total), interval_(interval), window_(window), last_report_(start)
{
    samples_.push_back({start, 0});
}

std::optional<ByteProgress> ByteMeter::Add(std::uint64_t bytes, Time now)
{
    done_ += bytes;
    // One sample per tenth of a second is enough for the pace.
    if (now - samples_.back().at >= std::chrono::milliseconds(100))
        samples_.push_back({now, done_});
    // The oldest sample kept is the last one older than the window: the
    // pace is measured over the whole window.
    while (samples_.size() > 2 && now - samples_[1].at >= window_)
        samples_.pop_front();
    // The last bytes are reported at once: the port shows the run whole.
    const bool completed = done_ >= total_ && !reported_complete_;
    if (now - last_report_ < interval_ && !completed)
        return std::nullopt;
    return Report(now);
}

ByteProgress ByteMeter::Report(Time now)
{
    last_report_ = now;
    if (done_ >= total_)
        reported_complete_ = true;
    return {done_, std::max(total_, done_), SecondsLeft(now)};
}

std::optional<std::int64_t> ByteMeter::SecondsLeft(Time now) const
{
    if (done_ >= total_)
        return 0;
    const Sample& oldest = samples_.front();
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(now - oldest.at);
    // A pace is told only after a second of it, and only when bytes moved.
    if (span < std::chrono::seconds(1) || done_ <= oldest.done)
        return std::nullopt;
    const double per_ms = static_cast<double>(done_ - oldest.done) / static_cast<double>(span.count());
    const double left_ms = static_cast<double>(total_ - done_) / per_ms;
    return static_cast<std::int64_t>((left_ms + 999.0) / 1000.0);
}
