/*
 * Each wait is the interval stretched by a factor between 1 and 1 + most_spread, with the spread
 * clamped to [0, 1]. due also fires when next_ lies further ahead than the longest possible wait.
 */
#include "lib/check_schedule.hpp"

#include <algorithm>
#include <random>

namespace tamsel::lib {
namespace {

constexpr double most_spread = 0.1;

}  // namespace

CheckSchedule::CheckSchedule(std::chrono::seconds interval, Clock::time_point start, double spread)
    : interval_(interval), next_(start + wait(spread)) {}

CheckSchedule::Clock::duration CheckSchedule::wait(double spread) const {
    // For example, a 3600 s interval with spread 0.5 gives 1.05 × 3600 = 3780 s.
    const double share = 1.0 + most_spread * std::clamp(spread, 0.0, 1.0);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval_) * share);
}

bool CheckSchedule::due(Clock::time_point now) const { return now >= next_ || next_ - now > wait(1.0); }

void CheckSchedule::checked(Clock::time_point now, double spread) { next_ = now + wait(spread); }

std::chrono::milliseconds CheckSchedule::tick() const {
    using namespace std::chrono_literals;
    // A twentieth of the interval, kept between one second and five minutes: a one-day interval
    // ticks every 5 min, a 10 s one every second.
    return std::clamp<std::chrono::milliseconds>(interval_ / 20, 1s, 5min);
}

double random_spread() {
    std::random_device source;
    return std::uniform_real_distribution<double>(0.0, 1.0)(source);
}

}  // namespace tamsel::lib
