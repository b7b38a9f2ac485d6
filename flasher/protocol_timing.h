#pragma once

#include <cstdint>

#include "bus_wire.h"

// The timing of a run: every pause and reply window, in milliseconds. A window lasts until its
// stopwatch shows more than its length, or until the reply buffer is full. The simulator prints
// this table (busflash-sim --protocol-timing), and the benchmarks take their floor from it.
constexpr std::uint32_t kBaudRate = BUSFLASH_BAUD_RATE;  // 8 data bits, no parity, one stop bit

constexpr std::uint32_t kDrainWindowMs = 300;   // discard all that is pending before entry
constexpr std::uint32_t kEntryPauseMs = 200;    // after the entry sequence
constexpr std::uint32_t kEntryWindowMs = 300;   // reply to the entry sequence
constexpr std::uint32_t kResetPauseMs = 200;    // after the finish flood
constexpr std::uint32_t kRestartPauseMs = 400;  // after the reset bytes
constexpr std::uint32_t kCountPauseMs = 20;     // after the count request
constexpr std::uint32_t kCountWindowMs = 100;   // reply to the count request
constexpr std::uint32_t kPageWindowMs = 100;    // reply to each page frame, right after it
constexpr std::uint32_t kFinishPauseMs = 20;    // after the finish command
constexpr std::uint32_t kFinishWindowMs = 20;   // reply to the finish command

constexpr int kEntryAttempts = 2;                // the second after a reset
constexpr std::uint32_t kReplyBufferSize = 128;  // bytes gathered per reply at most
// A longer entry reply is noise, not bootloaders: each device answers one byte.
constexpr int kMaxEntryReply = BUSFLASH_MAX_DEVICES;

// --census (census.h): no pause before either request, and a window that holds the 64 census
// slots (2.88 ms) behind a USB adapter's 16 ms latency timer and its next 1 ms frame. With --fast
// it ends once the counted devices' answers are in. The last census request comes at least
// kCensusQuietMs after the last page frame, so that a device out of step with the run takes it
// for a message: with --fast, whatever the page window left of it is a pause.
constexpr std::uint32_t kCensusWindowMs = 22;
constexpr std::uint32_t kCensusQuietMs = 20;
// Two whole lines of answers: more answers than a line holds are seen, not cut off.
constexpr std::uint32_t kCensusBufferSize = 2 * BUSFLASH_MAX_DEVICES * BUSFLASH_CENSUS_ANSWER_SIZE;
