#include "camera/Clock.h"

#include <thread>

namespace {

class SystemClock final : public WallClock {
public:
    std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
    void Wait(std::chrono::milliseconds duration) override
    {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
    }
};

SystemClock system_clock;

}  // namespace

WallClock& SystemWallClock()
{
    return system_clock;
}
