#include "mcu_pacer.h"

#include <algorithm>

namespace {

// How far ahead of the wall clock the MCUs run: they are run on again once less than half of it
// is left. A byte the flasher writes reaches the line this much late at the most. A thread that
// comes back for a step so late that the MCUs no longer lead the clock (a core shared with
// another busy process) makes the lead twice as long as it was away, up to the longest; a
// quarter of a second without that halves it again, down to the shortest.
constexpr std::int64_t kShortestLeadNs = 200000;
constexpr std::int64_t kLongestLeadNs = 5000000;
constexpr std::int64_t kLeadKeptNs = 250000000;

}  // namespace

std::int64_t McuPacer::nowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - bus_.lineZero())
      .count();
}

void McuPacer::lineIn(const std::uint8_t* bytes, std::size_t count, std::int64_t readUs,
                      std::vector<Message>& messages) {
  if (count > 0)
    bus_.lineInAt(bytes, count, std::max(nowNs(), ranTo_), readUs, messages);
}

// The bytes already on the line are all the MCUs can hear up to its end: they run through them
// as fast as they can, since whatever the flasher writes next goes onto the line after them.
void McuPacer::step(std::vector<std::uint8_t>& bytes, std::vector<Clock::time_point>& whole) {
  if (ranTo_ - nowNs() < leadNs_ / 2 || ranTo_ < bus_.heardToNs()) {
    const std::int64_t start = nowNs();
    const std::int64_t late = start - (ranTo_ - leadNs_ / 2);
    if (stepped_ && late >= leadNs_ / 2) {
      leadNs_ = std::min(kLongestLeadNs, 2 * late);
      leadSetNs_ = start;
    } else if (leadNs_ > kShortestLeadNs && start - leadSetNs_ > kLeadKeptNs) {
      leadNs_ = std::max(kShortestLeadNs, leadNs_ / 2);
      leadSetNs_ = start;
    }
    stepped_ = true;
    ranTo_ = std::max({ranTo_, start + leadNs_, bus_.heardToNs()});
    bus_.runTo(ranTo_);
    for (const McuBus::TimedReply& reply : bus_.takeTimedReplies())
      held_.push_back(reply);
  }
  const std::int64_t now = nowNs();
  for (; !held_.empty() && held_.front().endNs <= now; held_.pop_front()) {
    bytes.push_back(held_.front().value);
    whole.push_back(bus_.lineZero() + std::chrono::nanoseconds(held_.front().endNs));
  }
}

McuPacer::Clock::time_point McuPacer::nextStep() const {
  std::int64_t next = ranTo_ - leadNs_ / 2;
  if (!held_.empty())
    next = std::min(next, held_.front().endNs);
  return bus_.lineZero() + std::chrono::nanoseconds(next);
}

void McuPacer::catchUp() {
  ranTo_ = std::max(ranTo_, nowNs());
  bus_.runTo(ranTo_);
}
