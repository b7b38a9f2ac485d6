// The line's bytes and sizes of bus_wire.h under C++ names, for busflash and busflash-sim.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus_wire.h"

// Set by the device firmware; chosen at build time (BUSFLASH_ENTRY_SEQUENCE in CMake).
constexpr std::uint8_t kEntrySequence[BUSFLASH_ENTRY_LENGTH] = {BUSFLASH_ENTRY_SEQUENCE};

constexpr std::uint8_t kCountRequest = BUSFLASH_COUNT_REQUEST;
constexpr std::uint8_t kPageCommand = BUSFLASH_PAGE_COMMAND;
constexpr std::uint8_t kFinishCommand = BUSFLASH_FINISH_COMMAND;
constexpr std::uint8_t kResetByte = BUSFLASH_RESET_BYTE;  // sent to reset a device that hangs
constexpr std::uint8_t kAck = BUSFLASH_ACK;

constexpr std::size_t kResetByteCount = BUSFLASH_RESET_BYTE_COUNT;
constexpr std::size_t kFinishFloodCount = 520;  // finish commands sent before a reset

constexpr std::size_t kPageSize = BUSFLASH_PAGE_SIZE;
constexpr std::size_t kPageHeaderSize = BUSFLASH_PAGE_HEADER_SIZE;
constexpr std::uint32_t kProgrammedEnd = BUSFLASH_PROGRAMMED_END;
constexpr std::size_t kPageCount = BUSFLASH_PAGE_COUNT;  // 29
