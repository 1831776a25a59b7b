#pragma once
// Small helpers shared by the camera tests.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/log.h>

#include "camera/Clock.h"
#include "camera/SimpleCommands.h"

namespace camtest {

// Collects the messages logged while it exists (without timestamps).
class CapturedLog : public wxLog {
public:
    CapturedLog() : previous_(wxLog::SetActiveTarget(this)) {}
    ~CapturedLog() override { wxLog::SetActiveTarget(previous_); }
    std::vector<wxString> lines;

protected:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        lines.push_back(message);
    }

private:
    wxLog* previous_;
};

// A clock that stands still until told to wait.
class FakeClock final : public WallClock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point start) : now(start) {}
    std::chrono::system_clock::time_point Now() override { return now; }
    void Wait(std::chrono::milliseconds duration) override
    {
        waits.push_back(duration);
        now += duration;
    }
    std::chrono::system_clock::time_point now;
    std::vector<std::chrono::milliseconds> waits;
};

// A local time with milliseconds, as a system-clock time.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second,
                                                int millisecond);

// Bytes of lower-case hex text.
std::vector<std::uint8_t> FromHex(const std::string& hex);

// Seconds since the given moment.
inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace camtest
