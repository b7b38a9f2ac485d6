// The steps of a run (BUSFLASH_RUN_STEPS of bus_wire.h) under C++ names, for busflash and
// busflash-sim.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus_wire.h"
#include "wire_bytes.h"

// Each row's kind, in the table's order.
#define BUSFLASH_STEP_KIND(name, ...) k##name,
enum class MessageKind { BUSFLASH_RUN_STEPS(BUSFLASH_STEP_KIND) };
// What follows a step: a kind, or kNone where the run ends.
enum class Follows { BUSFLASH_RUN_STEPS(BUSFLASH_STEP_KIND) kNone };
#undef BUSFLASH_STEP_KIND

enum class Shape { kSequence, kByte, kRepeat, kFrame };
enum class Answers { kNobody, kAnyByte, kAckEach, kCensusEach };
enum class When { kAlways, kRecovery, kCensus };

struct Step {
  MessageKind kind;
  const char* name;  // "last-census"
  Shape shape;
  std::uint8_t lead;  // the first byte; for the entry, the default sequence's
  std::uint32_t length;
  std::uint32_t pauseMs;
  std::uint32_t windowMs;
  Answers answers;
  std::uint32_t times;
  When when;
  Follows next;
};

#define BUSFLASH_STEP_ROW(name, text, shape, lead, length, pause, window, answers, times, when, \
                          next)                                                                 \
  Step{MessageKind::k##name,                                                                    \
       text,                                                                                    \
       Shape::k##shape,                                                                         \
       lead,                                                                                    \
       length,                                                                                  \
       pause,                                                                                   \
       window,                                                                                  \
       Answers::k##answers,                                                                     \
       times,                                                                                   \
       When::k##when,                                                                           \
       Follows::k##next},
// One array for the whole program (inline): the rows are told apart by their addresses.
inline constexpr Step kSteps[] = {BUSFLASH_RUN_STEPS(BUSFLASH_STEP_ROW)};
#undef BUSFLASH_STEP_ROW

constexpr std::size_t kMessageKinds = sizeof kSteps / sizeof kSteps[0];

constexpr const Step& step(MessageKind kind) {
  return kSteps[static_cast<std::size_t>(kind)];
}

constexpr const char* messageKindName(MessageKind kind) {
  return step(kind).name;
}

// The kind of the row after one of this kind in a run with or without --census (rows sent with
// --census only are passed over without it); kNone where the run ends. By kind, so that the
// checks below hold at compile time.
constexpr Follows followingKind(Follows at, bool census) {
  Follows next = kSteps[static_cast<std::size_t>(at)].next;
  while (next != Follows::kNone && kSteps[static_cast<std::size_t>(next)].when == When::kCensus &&
         !census)
    next = kSteps[static_cast<std::size_t>(next)].next;
  return next;
}

constexpr Follows followsOf(const Step& at) {
  return static_cast<Follows>(at.kind);
}

// The row after this one; nullptr where the run ends.
constexpr const Step* nextStep(const Step& at) {
  return at.next == Follows::kNone ? nullptr : &kSteps[static_cast<std::size_t>(at.next)];
}

// The row that follows this one in a run with or without --census; nullptr where it ends.
constexpr const Step* followingStep(const Step& at, bool census) {
  const Follows next = followingKind(followsOf(at), census);
  return next == Follows::kNone ? nullptr : &kSteps[static_cast<std::size_t>(next)];
}

// The first row of a run, and the first of the recovery after an entry not answered.
constexpr const Step& firstStep() {
  return kSteps[0];
}
constexpr const Step& recoveryStep() {
  for (const Step& row : kSteps)
    if (row.when == When::kRecovery)
      return row;
  return kSteps[0];
}

// Every row follows from the first in one chain, the recovery rows from the entry and back to it;
// a kind in the table's order is its row.
constexpr bool stepsChain() {
  for (std::size_t i = 0; i < kMessageKinds; ++i)
    if (static_cast<std::size_t>(kSteps[i].kind) != i)
      return false;
  std::size_t reached = 1;
  for (Follows at = followingKind(followsOf(firstStep()), true); at != Follows::kNone;
       at = followingKind(at, true))
    ++reached;
  for (Follows at = followsOf(recoveryStep()); at != followsOf(firstStep());
       at = kSteps[static_cast<std::size_t>(at)].next)
    ++reached;
  return reached == kMessageKinds && firstStep().when == When::kAlways;
}
static_assert(stepsChain(), "the run's rows form one chain from the first (bus_wire.h)");
static_assert(step(MessageKind::kPage).times == kPageCount);

constexpr std::size_t kFinishFloodCount = step(MessageKind::kFlood).length;  // before a reset
static_assert(step(MessageKind::kEntry).shape == Shape::kSequence);
