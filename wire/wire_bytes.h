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

// '?': the simulator's byte of noise on the line, and what its devices answer instead of an
// acknowledgement; a byte the line gives no meaning.
constexpr std::uint8_t kNoiseByte = 0x3F;
static_assert(findLineByte(kNoiseByte) == nullptr, "noise that means nothing on the line");

constexpr std::size_t kResetByteCount = BUSFLASH_RESET_BYTE_COUNT;
constexpr std::size_t kFinishFloodCount = 520;  // finish commands sent before a reset

constexpr std::size_t kPageSize = BUSFLASH_PAGE_SIZE;
constexpr std::size_t kPageHeaderSize = BUSFLASH_PAGE_HEADER_SIZE;
constexpr std::uint32_t kProgrammedEnd = BUSFLASH_PROGRAMMED_END;
constexpr std::size_t kPageCount = BUSFLASH_PAGE_COUNT;  // 29
constexpr std::size_t kFrameSize = BUSFLASH_FRAME_SIZE;  // 516

constexpr int kMaxDevices = BUSFLASH_MAX_DEVICES;   // on one line
constexpr std::int64_t kByteNs = BUSFLASH_BYTE_NS;  // a byte's ten bits on the line
