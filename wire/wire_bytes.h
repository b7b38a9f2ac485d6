// The line's bytes and sizes of bus_wire.h under C++ names, for busflash and busflash-sim.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus_wire.h"

// Set by the device firmware; chosen at build time (BUSFLASH_ENTRY_SEQUENCE in CMake).
constexpr std::uint8_t kEntrySequence[BUSFLASH_ENTRY_LENGTH] = {BUSFLASH_ENTRY_SEQUENCE};

// A row of BUSFLASH_LINE_BYTES: a byte with a meaning on the line.
enum class LineByteKind { kCommand, kAnswer, kReset };
struct LineByte {
  std::uint8_t byte;
  LineByteKind kind;
  const char* role;  // "the count request"
};
#define BUSFLASH_LINE_BYTE_ROW(name, byte, kind, role) LineByte{byte, LineByteKind::k##kind, role},
constexpr LineByte kLineBytes[] = {BUSFLASH_LINE_BYTES(BUSFLASH_LINE_BYTE_ROW)};
#undef BUSFLASH_LINE_BYTE_ROW

// The row of byte; nullptr when the line gives it no meaning of its own.
constexpr const LineByte* findLineByte(std::uint8_t byte) {
  for (const LineByte& row : kLineBytes)
    if (row.byte == byte)
      return &row;
  return nullptr;
}

constexpr std::uint8_t kCountRequest = BUSFLASH_COUNT_REQUEST;
constexpr std::uint8_t kPageCommand = BUSFLASH_PAGE_COMMAND;
constexpr std::uint8_t kFinishCommand = BUSFLASH_FINISH_COMMAND;
constexpr std::uint8_t kResetByte = BUSFLASH_RESET_BYTE;  // sent to reset a device that hangs
constexpr std::uint8_t kAck = BUSFLASH_ACK;
constexpr std::uint8_t kCensusRequest = BUSFLASH_CENSUS_REQUEST;
constexpr std::uint8_t kLastCensusRequest = BUSFLASH_LAST_CENSUS_REQUEST;

// '?': the simulator's byte of noise on the line, and what its devices answer instead of an
// acknowledgement; a byte the line gives no meaning.
constexpr std::uint8_t kNoiseByte = 0x3F;
static_assert(findLineByte(kNoiseByte) == nullptr, "noise that means nothing on the line");

constexpr std::size_t kResetByteCount = BUSFLASH_RESET_BYTE_COUNT;

constexpr std::size_t kPageSize = BUSFLASH_PAGE_SIZE;
constexpr std::size_t kPageHeaderSize = BUSFLASH_PAGE_HEADER_SIZE;
constexpr std::uint32_t kProgrammedEnd = BUSFLASH_PROGRAMMED_END;
constexpr std::size_t kPageCount = BUSFLASH_PAGE_COUNT;  // 29
constexpr std::size_t kFrameSize = BUSFLASH_FRAME_SIZE;  // 516

constexpr int kMaxDevices = BUSFLASH_MAX_DEVICES;   // on one line
constexpr std::int64_t kByteNs = BUSFLASH_BYTE_NS;  // a byte's ten bits on the line

// The census (bus_wire.h): each device answers in its census slot with its index and a value with
// its complement, four bytes with the top bit set.
constexpr std::size_t kCensusAnswerSize = BUSFLASH_CENSUS_ANSWER_SIZE;
constexpr std::int64_t kCensusSlotNs = std::int64_t{BUSFLASH_CENSUS_SLOT_US} * 1000;
constexpr int kTagLimit = BUSFLASH_TAG_LIMIT;               // tags are 0 to 1023
constexpr int kAllProved = BUSFLASH_ALL_PROVED;             // the last census: every page
constexpr std::uint8_t kCensusBit = BUSFLASH_CENSUS_BIT;    // set in every byte of an answer
constexpr std::uint8_t kCensusIndexMask = kMaxDevices - 1;  // byte 0's index
static_assert((kMaxDevices & kCensusIndexMask) == 0, "the index in byte 0's low bits");

struct CensusAnswer {
  std::uint8_t bytes[kCensusAnswerSize];
};

// One device's answer: index 0-63, value 0-1023.
constexpr CensusAnswer censusAnswer(int index, int value) {
  const auto low = static_cast<std::uint8_t>(BUSFLASH_CENSUS_LOW(value));
  return CensusAnswer{{static_cast<std::uint8_t>(kCensusBit | index), low,
                       static_cast<std::uint8_t>(BUSFLASH_CENSUS_MIRROR(low)),
                       static_cast<std::uint8_t>(BUSFLASH_CENSUS_HIGH(value))}};
}

// The index an answer's first byte names; -1 when it is no answer's first byte.
constexpr int censusIndex(std::uint8_t first) {
  return (first & ~kCensusIndexMask) == kCensusBit ? first & kCensusIndexMask : -1;
}

// The value of the four bytes at bytes when they are one device's answer; -1 when they are not
// (answers merged on the line, or no answer at all).
constexpr int censusValue(const std::uint8_t* bytes) {
  if (censusIndex(bytes[0]) < 0 || (bytes[1] & kCensusBit) == 0 ||
      bytes[2] != BUSFLASH_CENSUS_MIRROR(bytes[1]))
    return -1;
  const int value = (bytes[1] & 0x7F) | (bytes[3] & 7) << 7;
  return bytes[3] == BUSFLASH_CENSUS_HIGH(value) ? value : -1;
}

static_assert(censusValue(censusAnswer(63, 1023).bytes) == 1023);
static_assert(censusValue(censusAnswer(0, kAllProved).bytes) == kAllProved);
// The devices let census answers pass between messages by their top bit: no command has it.
constexpr bool commandsLackCensusBit() {
  for (const LineByte& row : kLineBytes)
    if (row.kind == LineByteKind::kCommand && (row.byte & kCensusBit) != 0)
      return false;
  return true;
}
static_assert(commandsLackCensusBit());
