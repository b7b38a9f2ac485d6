/* The bootloader's end of the shared line: bytes in through the receive interrupt, with a mark
   for a byte that came after a quiet line, and one answer out in this device's slot. */
#pragma once

#include <stdint.h>

#include "bus_wire.h"

/* Added to a received byte that came after at least 16 ms of quiet on the line. Answers (other
   devices' on a shared pair, or this device's echo) do not count as bytes on the line for this. */
#define LINE_AFTER_QUIET 0x100

/* The UART at 1,000,000 baud 8N1, its receive interrupt, the 16-bit timer counting 0.5 us ticks and
   the 8-bit one timing the quiet line. */
void lineStart(void);

/* The next byte from the line, sleeping (idle mode) until one arrives, plus LINE_AFTER_QUIET when
   the line had been quiet before it. */
uint16_t lineReceive(void);

/* The byte just received, one that came after a quiet line, becomes the next to receive again. */
void lineKeepLast(void);

/* True when no byte has arrived since the last one received. */
uint8_t lineQuiet(void);

/* The 16-bit timer runs at F_CPU / 8: 2 ticks per microsecond. Device N starts its answer N slots
   after the message: an acknowledgement's slot, or a census answer's. */
#define LINE_TICKS_PER_US (F_CPU / 8 / 1000000UL)
#define LINE_SLOT_TICKS (BUSFLASH_SLOT_US * LINE_TICKS_PER_US)
#define LINE_CENSUS_SLOT_TICKS (BUSFLASH_CENSUS_SLOT_US * LINE_TICKS_PER_US)

/* Waits index slots of 20 us from now, asleep but for the last few microseconds, sends the
   acknowledgement (BUSFLASH_ACK) and returns once its stop bit has left the UART (transmit
   complete), with the RS-485 driver released. */
void lineAnswer(uint8_t index);

/* The same for a census answer (bus_wire.h): waits index census slots of 45 us and sends its
   BUSFLASH_CENSUS_ANSWER_SIZE bytes back to back. */
void lineAnswerCensus(uint8_t index, const uint8_t* bytes);
