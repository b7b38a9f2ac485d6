#include "mcu_pacer.h"

#include <algorithm>

namespace {

// How far ahead of the wall clock the MCUs run: they are run on again once less than half of it
// is left. A byte the flasher writes reaches the line this much late at the most.
constexpr std::int64_t kLeadNs = 200000;
// After a page erase or write, the longest an MCU takes to answer: the last slot of the longest
// line, 65 × 20 us, its byte, and room to spare.
constexpr std::int64_t kAnswerNs = 1500000;
// Runs through one page erase or write after another in one step, up to this many.
constexpr int kMostWritesAStep = 16;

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

// The MCUs run ahead of the clock where nothing the flasher writes can reach them sooner: through
// the bytes already on the line, since whatever it writes next goes onto the line after them; and
// through an MCU's page erase or write and its answer, which the flasher waits for. What they
// answer is then known well before its time, however late this thread comes back for it.
std::int64_t McuPacer::dueTo() const {
  std::int64_t to = bus_.heardToNs();
  if (const std::int64_t writeEnd = bus_.selfProgrammingEndNs(); writeEnd >= 0)
    to = std::max(to, writeEnd + kAnswerNs);
  return to;
}

void McuPacer::step(std::vector<std::uint8_t>& bytes, std::vector<Clock::time_point>& whole) {
  for (int n = 0; n < kMostWritesAStep && (ranTo_ - nowNs() < kLeadNs / 2 || ranTo_ < dueTo());
       ++n) {
    ranTo_ = std::max({ranTo_, nowNs() + kLeadNs, dueTo()});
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
  std::int64_t next = ranTo_ < dueTo() ? ranTo_ : ranTo_ - kLeadNs / 2;
  if (!held_.empty())
    next = std::min(next, held_.front().endNs);
  return bus_.lineZero() + std::chrono::nanoseconds(next);
}

void McuPacer::catchUp() {
  ranTo_ = std::max(ranTo_, nowNs());
  bus_.runTo(ranTo_);
}
