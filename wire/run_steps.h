/* The steps of a run, one row each: every message busflash sends the devices, with its timing,
   who answers it and what follows it. busflash walks the rows, busflash-sim reads the messages
   by them and prints them (--protocol-timing), and the benchmarks take a run's floor from that
   print. It is C and C++, as bus_wire.h is; wire_steps.h gives the rows C++ names.
   docs/protocol.md describes the exchange. */
#pragma once

#include <stdint.h>

#include "bus_wire.h"

#define BUSFLASH_FIRST_OF_LIST(first, ...) first
#define BUSFLASH_FIRST_OF(...) BUSFLASH_FIRST_OF_LIST(__VA_ARGS__)
#define BUSFLASH_ENTRY_FIRST BUSFLASH_FIRST_OF(BUSFLASH_ENTRY_SEQUENCE)

#define BUSFLASH_FINISH_FLOOD_COUNT 520 /* finish commands sent before the reset bytes */

/* ROW(name, kind, shape, lead, length, pause, window, answers, times, when, next): the message
   kind's name as the tools write it; its shape on the line (Sequence: the run's entry bytes;
   Byte: the lead byte alone; Repeat: the lead byte length times; Frame: a page frame); its lead
   byte and its length in bytes; the pause after it and its reply window, in ms (a window lasts
   until its stopwatch shows more than its length); who answers (Nobody; AnyByte: each device one
   byte, the reply judged by its length; AckEach: each device one acknowledgement in its slot;
   CensusEach: each device a census answer in its census slot); how often it is sent in a row; when
   it is sent (Always; Recovery: after an entry reply that is not 1 to BUSFLASH_MAX_DEVICES
   bytes; Census: with busflash --census only); and the row that follows it (None: the run
   ends). The run starts with the first row. */
#define BUSFLASH_RUN_STEPS(ROW)                                                                    \
  /* the entry sequence, after a drain of the line; the count follows a reply of 1 to 64           \
     bytes, the recovery any other */                                                              \
  ROW(Entry, "entry", Sequence, BUSFLASH_ENTRY_FIRST, BUSFLASH_ENTRY_LENGTH, 200, 300, AnyByte, 1, \
      Always, Count)                                                                               \
  /* the recovery: finish commands, then the reset bytes for an application, then entry */         \
  ROW(Flood, "flood", Repeat, BUSFLASH_FINISH_COMMAND, BUSFLASH_FINISH_FLOOD_COUNT, 200, 0,        \
      Nobody, 1, Recovery, Reset)                                                                  \
  ROW(Reset, "reset", Repeat, BUSFLASH_RESET_BYTE, BUSFLASH_RESET_BYTE_COUNT, 400, 0, Nobody, 1,   \
      Recovery, Entry)                                                                             \
  ROW(Count, "count", Byte, BUSFLASH_COUNT_REQUEST, 1, 20, 100, AckEach, 1, Always, Census)        \
  /* the pages in address order, each frame followed at once by its window */                      \
  ROW(Page, "page", Frame, BUSFLASH_PAGE_COMMAND, BUSFLASH_FRAME_SIZE, 0, 100, AckEach,            \
      BUSFLASH_PAGE_COUNT, Always, LastCensus)                                                     \
  ROW(Finish, "finish", Byte, BUSFLASH_FINISH_COMMAND, 1, 20, 20, AckEach, 1, Always, None)        \
  /* the census: a window that holds the 64 census slots (2.88 ms) behind a USB adapter's          \
     16 ms latency timer and its next 1 ms frame */                                                \
  ROW(Census, "census", Byte, BUSFLASH_CENSUS_REQUEST, 1, 0, 22, CensusEach, 1, Census, Page)      \
  ROW(LastCensus, "last-census", Byte, BUSFLASH_LAST_CENSUS_REQUEST, 1, 0, 22, CensusEach, 1,      \
      Census, Finish)

/* The run's timing besides its rows, in ms. */
#define BUSFLASH_DRAIN_WINDOW_MS 300 /* all that is pending is discarded before each entry */
#define BUSFLASH_ENTRY_ATTEMPTS 2    /* the second after the recovery */
/* The last census request comes at least this long after the last page frame, so that a device
   out of step with the run takes it for a message (the bootloader's quiet line is 16 ms). */
#define BUSFLASH_CENSUS_QUIET_MS 20

#ifdef __cplusplus
#define BUSFLASH_INLINE constexpr inline
#else
#define BUSFLASH_INLINE static inline
#endif

/* A page frame's checksum: its address high byte plus its BUSFLASH_PAGE_SIZE data bytes, modulo
   256. The page command and the address low byte are not part of the sum. */
BUSFLASH_INLINE uint8_t frameChecksum(uint8_t high, const uint8_t* data) {
  uint8_t sum = high;
  for (const uint8_t* end = data + BUSFLASH_PAGE_SIZE; data != end; ++data)
    sum = (uint8_t)(sum + *data);
  return sum;
}

/* Whether byte may stand in an entry sequence: none of the line's bytes with a meaning
   (BUSFLASH_LINE_BYTES) may. */
#define BUSFLASH_IS_LINE_BYTE(name, value, kind, role) || byte == (value)
BUSFLASH_INLINE int entryByteAllowed(uint8_t byte) {
  return !(0 BUSFLASH_LINE_BYTES(BUSFLASH_IS_LINE_BYTE));
}
#undef BUSFLASH_IS_LINE_BYTE
