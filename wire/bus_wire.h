/* The bytes, sizes and timing on the shared line between busflash and the devices' bootloader,
   and the steps of a run: one definition for both ends. busflash, busflash-sim, the bootloader
   and the demo application all include this header (it is C and C++), so that they cannot
   disagree; wire_bytes.h and wire_steps.h give its tables C++ names. docs/protocol.md describes
   the exchange. */
#pragma once

#include <stdint.h>

/* The four bytes that bring the devices into their bootloader. A build may override them:
   cmake -DBUSFLASH_ENTRY_SEQUENCE=0x12,0x34,0x56,0x78; the configure step refuses one holding a
   command byte, the reset byte or the acknowledgement. */
#ifndef BUSFLASH_ENTRY_SEQUENCE
#define BUSFLASH_ENTRY_SEQUENCE 0x1B, 0x42, 0x46, 0x4C
#endif
#define BUSFLASH_ENTRY_LENGTH 4

/* The bytes with a meaning on the line, one row each: ROW(name, byte, kind, role), the byte
   BUSFLASH_<name> of a kind (Command: a message the devices act on; Answer: what the devices
   send; Reset: a byte for the application) and what it is, in the words of the tools' messages.
   No entry sequence may hold one of them. C and C++ expand the rows (below, and wire_bytes.h);
   CMake reads them (cmake/line_bytes.cmake), one a line as written here. */
#define BUSFLASH_LINE_BYTES(ROW)                                     \
  /* 'n': every device answers one acknowledgement */                \
  ROW(COUNT_REQUEST, 0x6E, Command, "the count request")             \
  /* 'p': 0x00, the address high byte, the data, a checksum */       \
  ROW(PAGE_COMMAND, 0x70, Command, "the page command")               \
  /* 'r': leave the bootloader */                                    \
  ROW(FINISH_COMMAND, 0x72, Command, "the finish command")           \
  /* 'c': each device answers its index and its tag */               \
  ROW(CENSUS_REQUEST, 0x63, Command, "the census request")           \
  /* 'l': each device answers the first page it did not prove */     \
  ROW(LAST_CENSUS_REQUEST, 0x6C, Command, "the last census request") \
  /* a run of them makes the application reset the chip */           \
  ROW(RESET_BYTE, 0xF8, Reset, "the reset byte")                     \
  /* 'o': one device accepted the message */                         \
  ROW(ACK, 0x6F, Answer, "the acknowledgement")

/* BUSFLASH_COUNT_REQUEST, BUSFLASH_PAGE_COMMAND, ... as constants of C and C++. */
#define BUSFLASH_LINE_BYTE_CONSTANT(name, byte, kind, role) BUSFLASH_##name = byte,
enum { BUSFLASH_LINE_BYTES(BUSFLASH_LINE_BYTE_CONSTANT) };
#undef BUSFLASH_LINE_BYTE_CONSTANT

#define BUSFLASH_RESET_BYTE_COUNT 4

#define BUSFLASH_PAGE_HEADER_SIZE 3    /* page command, address low, address high */
#define BUSFLASH_PAGE_SIZE 512         /* data bytes in a page frame */
#define BUSFLASH_PROGRAMMED_END 0x3A00 /* the pages cover the addresses below this */
#define BUSFLASH_PAGE_COUNT (BUSFLASH_PROGRAMMED_END / BUSFLASH_PAGE_SIZE) /* 29 */
/* A page frame on the line: the header, the data and the checksum, 516 bytes. */
#define BUSFLASH_FRAME_SIZE (BUSFLASH_PAGE_HEADER_SIZE + BUSFLASH_PAGE_SIZE + 1)

/* One line carries at most this many devices: the flasher judges the entry reply by its length,
   one acknowledgement a device, and takes a longer one for noise. */
#define BUSFLASH_MAX_DEVICES 64

/* The line: 1,000,000 baud, 8 data bits, no parity, one stop bit; a byte is ten bits on it. */
#define BUSFLASH_BAUD_RATE 1000000UL
#define BUSFLASH_BYTE_NS (1000000000UL / BUSFLASH_BAUD_RATE * 10UL) /* 10,000 ns */

/* Device N answers N slots after the last byte of a message: two byte times at 1,000,000 baud,
   so that the answers of one line never overlap. */
#define BUSFLASH_SLOT_US 20

/* busflash --census asks each device who it is after the count (the census request) and how it
   fared after the last page (the last census request). Device N starts its answer N census slots
   after the request's last byte: the answer's four bytes take 40 us, and 5 us are left for its
   transmitter to hand the line on. 64 slots take 2.88 ms. */
#define BUSFLASH_CENSUS_SLOT_US 45
#define BUSFLASH_CENSUS_ANSWER_SIZE 4
/* Every byte of an answer has its top bit set, which no command byte has, so that the devices
   let the other devices' answers pass between messages; the line's AND keeps it set. Byte 0 is
   the top bit and the index (0-63). Bytes 1-3 hold a 10-bit value with its complement: byte 1 the
   top bit and the value's low 7 bits, byte 2 byte 1 with those 7 bits inverted, byte 3 the top bit,
   the value's high 3 bits inverted (bits 5-3) and as they are (bits 2-0). Two answers merged on the
   line's AND stay complementary only where their values agree. */
#define BUSFLASH_CENSUS_BIT 0x80
#define BUSFLASH_CENSUS_LOW(value) (BUSFLASH_CENSUS_BIT | ((value)&0x7F))
#define BUSFLASH_CENSUS_MIRROR(low) ((low) ^ 0x7F) /* byte 2 from byte 1 */
#define BUSFLASH_CENSUS_HIGH(value) (0xB8 ^ ((((value) >> 7) & 7) * 9))
/* The census request's value: the device's tag, 0-1023, kept in EEPROM bytes 1 and 2 (low byte
   first) beside the index; above 1023 (erased: 0xFFFF) there is none, and the bootloader makes
   one. The last census request's value: the address high byte of the first page the device did
   not prove (wrote, read back and acknowledged), or the programmed end's (0x3A) when it proved
   them all. */
#define BUSFLASH_TAG_LIMIT 1024
#define BUSFLASH_ALL_PROVED (BUSFLASH_PROGRAMMED_END >> 8)

/* The steps of a run, one row each: every message busflash sends the devices, with its timing,
   who answers it and what follows it. busflash walks the rows, busflash-sim reads the messages
   by them and prints them (--protocol-timing), and the benchmarks take a run's floor from that
   print. */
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
