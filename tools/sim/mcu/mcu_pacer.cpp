#include "mcu_pacer.h"

#include <algorithm>

namespace {

// How far ahead of the wall clock the MCUs run: they are run on again once less than half of it
// is left. A byte the flasher writes reaches the line this much late at the most.
constexpr std::int64_t kLeadNs = 200000;
// After a page erase or write, the longest an MCU takes to answer: the last slot of the longest
// line, 65 × 20 us, its byte, and room to spare.
constexpr std::int64_t kAnswerNs = 1500000;
// Running ahead, the MCUs go on at most this far on the line between two looks at the terminal
// (a page frame's bytes keep 32 MCUs busy for about 4 ms of a core a millisecond of line): the
// flasher's bytes read later go onto the line later, and a gap inside a frame breaks it.
constexpr std::int64_t kChunkNs = 500000;
// And a step takes about this long at the most before the terminal is looked at again.
constexpr std::int64_t kStepBudgetNs = 1000000;

}  // namespace

std::int64_t McuPacer::nowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - bus_.lineZero())
      .count();
}

// Bytes that came while the line still carried earlier ones lost nothing by waiting: on the
// line they follow those.
void McuPacer::lineIn(const std::uint8_t* bytes, std::size_t count, Clock::time_point cameAfter,
                      std::int64_t readUs, std::vector<Message>& messages) {
  if (count == 0)
    return;
  const std::int64_t now = nowNs();
  if (cameAfter != Clock::time_point{}) {
    const std::int64_t came = std::max(
        std::chrono::duration_cast<std::chrono::nanoseconds>(cameAfter - bus_.lineZero()).count(),
        bus_.heardToNs());
    inputWaitNs_ = std::max(inputWaitNs_, now - came);
  }
  bus_.lineInAt(bytes, count, std::max(now, ranTo_), readUs, messages);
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

// A step ends early where an answer it holds falls due, so that the answer goes out on time; the
// next step goes on at once.
void McuPacer::step(std::vector<std::uint8_t>& bytes, std::vector<Clock::time_point>& whole) {
  const std::int64_t began = nowNs();
  for (std::int64_t now = began;
       now - began < kStepBudgetNs && (held_.empty() || held_.front().endNs > now) &&
       (ranTo_ - now < kLeadNs / 2 || ranTo_ < dueTo());
       now = nowNs()) {
    ranTo_ = std::max({ranTo_, now + kLeadNs, std::min(dueTo(), ranTo_ + kChunkNs)});
    bus_.runTo(ranTo_);
    for (const McuBus::TimedReply& reply : bus_.takeTimedReplies())
      held_.push_back(reply);
  }
  const std::int64_t now = nowNs();
  for (; !held_.empty() && held_.front().endNs <= now; held_.pop_front()) {
    lateSendNs_ = std::max(lateSendNs_, now - held_.front().endNs);
    bytes.push_back(held_.front().value);
    whole.push_back(bus_.lineZero() + std::chrono::nanoseconds(held_.front().endNs));
  }
}

// At once while the MCUs have further to run ahead.
McuPacer::Clock::time_point McuPacer::nextStep() const {
  std::int64_t next = ranTo_ < dueTo() ? nowNs() : ranTo_ - kLeadNs / 2;
  if (!held_.empty())
    next = std::min(next, held_.front().endNs);
  return bus_.lineZero() + std::chrono::nanoseconds(next);
}

// A byte whose time came while this thread was away, and which went nowhere since the flasher
// ended first, was as late as one sent now: one held already, and one the MCUs make only now,
// when they are run up to the clock, since they were not run on while the thread was away.
void McuPacer::catchUp() {
  const std::int64_t now = nowNs();
  ranTo_ = std::max(ranTo_, now);
  bus_.runTo(ranTo_);
  for (const McuBus::TimedReply& reply : bus_.takeTimedReplies())
    held_.push_back(reply);
  for (const McuBus::TimedReply& reply : held_)
    if (reply.endNs <= now)
      lateSendNs_ = std::max(lateSendNs_, now - reply.endNs);
}
