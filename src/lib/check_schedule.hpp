// @brief When a running program checks for an update again: an interval of wall-clock time, spread.
#pragma once

#include <chrono>

namespace tamsel::lib {

// The wall clock, not the monotonic one, so that a laptop that slept past the
// interval checks soon after it wakes. Each wait is the interval plus up to a
// tenth more, so that a fleet's checks do not arrive together.
class CheckSchedule {
public:
    using Clock = std::chrono::system_clock;

    // The first wait begins at `start` (the check at start-up); `spread` is
    // drawn from [0, 1) for each wait.
    CheckSchedule(std::chrono::seconds interval, Clock::time_point start, double spread);

    // Due once the wait is over, and also when the clock was set back past
    // it: a wait that now looks longer than any wait would never end.
    bool due(Clock::time_point now) const;
    // A check began at `now`: the next wait begins.
    void checked(Clock::time_point now, double spread);
    // How often to look at the clock: often enough to notice a wake soon,
    // seldom enough to cost nothing.
    std::chrono::milliseconds tick() const;

private:
    Clock::duration wait(double spread) const;

    std::chrono::seconds interval_;
    Clock::time_point next_;
};

// A spread for the next wait, from the system's random source.
double random_spread();

}  // namespace tamsel::lib
