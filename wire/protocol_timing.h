#pragma once

#include <cstdint>

#include "wire_steps.h"

// The timing of a run, in milliseconds: each step's pause and reply window as its row in
// bus_wire.h has them, and what the rows do not hold. A window lasts until its stopwatch shows
// more than its length, or until the reply buffer is full.
constexpr std::uint32_t kBaudRate = BUSFLASH_BAUD_RATE;  // 8 data bits, no parity, one stop bit

constexpr std::uint32_t kDrainWindowMs = BUSFLASH_DRAIN_WINDOW_MS;
constexpr std::uint32_t kEntryPauseMs = step(MessageKind::kEntry).pauseMs;
constexpr std::uint32_t kEntryWindowMs = step(MessageKind::kEntry).windowMs;
constexpr std::uint32_t kResetPauseMs = step(MessageKind::kFlood).pauseMs;    // after the flood
constexpr std::uint32_t kRestartPauseMs = step(MessageKind::kReset).pauseMs;  // after the reset
constexpr std::uint32_t kCountPauseMs = step(MessageKind::kCount).pauseMs;
constexpr std::uint32_t kCountWindowMs = step(MessageKind::kCount).windowMs;
constexpr std::uint32_t kPageWindowMs = step(MessageKind::kPage).windowMs;  // right after a frame
constexpr std::uint32_t kFinishPauseMs = step(MessageKind::kFinish).pauseMs;
constexpr std::uint32_t kFinishWindowMs = step(MessageKind::kFinish).windowMs;

constexpr int kEntryAttempts = BUSFLASH_ENTRY_ATTEMPTS;
constexpr std::uint32_t kReplyBufferSize = 128;  // bytes gathered per reply at most
// A longer entry reply is noise, not bootloaders: each device answers one byte.
constexpr int kMaxEntryReply = BUSFLASH_MAX_DEVICES;

// --census (census.h): no pause before either request; with --fast the window ends once the
// counted devices' answers are in, and whatever the page window left of kCensusQuietMs after the
// last frame is a pause before the last census request.
constexpr std::uint32_t kCensusWindowMs = step(MessageKind::kCensus).windowMs;
constexpr std::uint32_t kCensusQuietMs = BUSFLASH_CENSUS_QUIET_MS;
static_assert(step(MessageKind::kLastCensus).windowMs == kCensusWindowMs);
// Two whole lines of answers: more answers than a line holds are seen, not cut off.
constexpr std::uint32_t kCensusBufferSize = 2 * BUSFLASH_MAX_DEVICES * BUSFLASH_CENSUS_ANSWER_SIZE;

// --fast. The guard of a window that ends early: after the expected answers, this long with
// nothing more arriving. The answers of 64 devices, each in its 20 us slot, spread over 1.28 ms
// and the guard only begins after the last expected one; a USB adapter sends them on together,
// within one 1 ms frame. A byte that comes later still falls into the next window, where it
// shows as an error; the last step's window, which has no next one, keeps its pause and full
// length.
constexpr std::uint32_t kFastGuardMs = 1;
// The drain ends once the line has been quiet this long (its whole window at most): longer than
// a USB adapter holds bytes back (a latency timer of 16 ms and the next 1 ms frame).
constexpr std::uint32_t kFastDrainQuietMs = 20;
// The entry reply is judged by its length. Exactly one byte a device ends its window after the
// short guard (a byte after it reaches the count, which then fails); a longer reply waits this
// long for the rest, so that an adapter sending it in two packets leaves none for the count.
constexpr std::uint32_t kFastEntrySurplusGuardMs = kFastDrainQuietMs;
