/* busflash's bootloader: the device side of docs/protocol.md in the boot section of each
   chip under chips/. Every device on the line hears every byte; each answers an accepted message
   with one acknowledgement in its own slot, after index x 20 us, the index being EEPROM byte 0. */

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <stdint.h>

#include "bus_wire.h"
#include "census.h"
#include "flash_pages.h"
#include "line.h"
#include "memory_map.h"

FUSES = {.low = MAP_FUSE_LOW, .high = MAP_FUSE_HIGH, .extended = MAP_FUSE_EXTENDED};
LOCKBITS = MAP_LOCK_BITS;

#define COUNT_REQUEST BUSFLASH_COUNT_REQUEST
#define PAGE_COMMAND BUSFLASH_PAGE_COMMAND
#define FINISH_COMMAND BUSFLASH_FINISH_COMMAND
#define CENSUS_REQUEST BUSFLASH_CENSUS_REQUEST
#define LAST_CENSUS_REQUEST BUSFLASH_LAST_CENSUS_REQUEST
#define ACK BUSFLASH_ACK

#define FRAME_SIZE BUSFLASH_FRAME_SIZE
#define ENTRY_LENGTH BUSFLASH_ENTRY_LENGTH

/* The entry sequence's bytes as immediates: no table to copy into RAM at start, and none in
   flash, which LPM cannot reach beyond 64 KiB on the larger chips. */
#define ENTRY_BYTE_OF(i, a, b, c, d) ((i) == 0 ? (a) : (i) == 1 ? (b) : (i) == 2 ? (c) : (d))
#define ENTRY_BYTE_OF_LIST(i, ...) ENTRY_BYTE_OF(i, __VA_ARGS__)

/* The prefix table of the sequence, worked out by the compiler: after i bytes matched and a byte
   that does not continue them, the longest start of the sequence that still ends the bytes
   taken (the i bytes' longest proper prefix that is also their suffix). */
#define ENTRY_FALLBACK_OF(i, a, b, c, d)             \
  ((i) <= 1                   ? 0                    \
   : (i) == 2                 ? ((a) == (b) ? 1 : 0) \
   : (a) == (b) && (b) == (c) ? 2                    \
   : (a) == (c)               ? 1                    \
                              : 0)
#define ENTRY_FALLBACK_OF_LIST(i, ...) ENTRY_FALLBACK_OF(i, __VA_ARGS__)

static uint8_t entryByte(uint8_t i) {
  return (uint8_t)ENTRY_BYTE_OF_LIST(i, BUSFLASH_ENTRY_SEQUENCE);
}
static uint8_t entryFallback(uint8_t i) {
  return (uint8_t)ENTRY_FALLBACK_OF_LIST(i, BUSFLASH_ENTRY_SEQUENCE);
}
static uint8_t frame[FRAME_SIZE];

/* The application starts from a watchdog reset, on a chip just as reset left it. Set before the
   bootloader lets the watchdog reset the chip, this says to start the application; a watchdog
   reset without it (the application's own, to come back here) runs the bootloader. Kept through
   the reset: .noinit is not cleared at start. */
#define START_APPLICATION 0xA55A
static uint16_t startNext __attribute__((section(".noinit")));

static uint8_t applicationPresent(void) {
  return pgm_read_word(0) != 0xFFFF;
}

/* The watchdog's control register (WDE and the prescaler, or 0 for off), in its timed sequence. */
__attribute__((noinline)) static void setWatchdog(uint8_t control) {
  const uint8_t interrupts = SREG;
  cli();
  wdt_reset();
  WDTCSR = _BV(WDCE) | _BV(WDE);
  WDTCSR = control;
  SREG = interrupts;
}

__attribute__((noreturn)) static void startApplication(void) {
  startNext = START_APPLICATION;
  setWatchdog(_BV(WDE)); /* the shortest period, 16 ms */
  /* Asleep until the reset: the watchdog runs on in idle mode, and SE is set (lineStart). */
  for (;;)
    sleep_cpu();
}

/* Where the device stands in a run. Each state takes only the message busflash sends next; any
   other byte leaves the device waiting for the entry sequence, answering nothing until then.
   Below ENTERED, the state counts the entry sequence's bytes seen so far. */
#define WAITING 0    /* for the entry sequence */
#define ENTERED 0x10 /* the count request, and only it, is next */
#define PAGES 0x11   /* the next page frame in order, or the finish once every page has come */
#define PAGES_END (MAP_PROGRAMMED_END >> 8) /* the high byte after the last page */
/* nextPage outside a run: the device has not answered this run's count request, or has answered
   its last census request already. */
#define NOT_IN_RUN 0xFF

/* The rest of a page frame after its command byte; true when it is the frame expected next, its
   checksum right, and nothing followed it at once (the sum takes 0.2 ms, 20 byte times). busflash
   sends a frame without a pause, so a quiet line inside one ends it: that byte is left for the next
   message. */
MAP_BOOT_CODE static uint8_t receivePageFrame(uint8_t nextPage) {
  for (uint16_t i = 1; i < FRAME_SIZE; ++i) {
    const uint16_t received = lineReceive();
    if (received & LINE_AFTER_QUIET) {
      lineKeepLast();
      return 0;
    }
    frame[i] = (uint8_t)received;
  }
  const uint8_t sum = frameChecksum(frame[2], frame + BUSFLASH_PAGE_HEADER_SIZE);
  /* The sum first, so that the line is looked at only after it. */
  if (sum != frame[FRAME_SIZE - 1] || !lineQuiet() || frame[1] != 0 || frame[2] != nextPage)
    return 0;
  return nextPage < PAGES_END;
}

/* It never returns, so it saves no registers for a caller. */
__attribute__((OS_main)) MAP_LOW_CODE int main(void) {
  const uint8_t resetFlags = MCUSR;
  /* A watchdog reset leaves the watchdog running at its shortest period until WDRF is cleared. */
  MCUSR = 0;
  setWatchdog(0);
  if ((resetFlags & _BV(WDRF)) && startNext == START_APPLICATION) {
    startNext = 0;
    /* Every page write has left the application section readable (flashWritePage). */
    __asm__ volatile("jmp 0" ::: "memory");
  }
  startNext = 0;
  MCUCR = _BV(IVCE);
  MCUCR = _BV(IVSEL); /* interrupts to the boot section's own table */
  lineStart();
  EEAR = MAP_INDEX_EEPROM_ADDRESS;
  EECR = _BV(EERE);
  uint8_t index = EEDR;
  if (index == 0xFF)
    index = 0;
  if (MAP_CENSUS)
    censusStart();
  /* With an application in flash, the entry sequence must come within 1 s, or the watchdog starts
     the application: a flasher that finds the devices in their application sends the reset
     bytes, pauses 400 ms and drains the line for 300 ms before its next entry sequence. */
  if (applicationPresent()) {
    startNext = START_APPLICATION;
    setWatchdog(_BV(WDE) | _BV(WDP2) | _BV(WDP1)); /* 1 s */
  }
  sei();

  uint8_t state = WAITING;
  /* The address high byte of the page frame expected next: in a run, the first page not proved
     yet, and it stays so when the device falls out of the page phase. */
  uint8_t nextPage = MAP_CENSUS ? NOT_IN_RUN : 0;
  for (;;) {
    const uint16_t received = lineReceive();
    const uint8_t byte = (uint8_t)received;
    /* The entry sequence counts only in the first bytes after a quiet line: busflash sends it
       after a quiet line, and the bytes of a message follow each other without a pause, so no
       data byte can start it. A byte that does not continue the bytes matched falls back along
       the prefix table, so that a stray byte before the sequence (1B 1B 42 46 4C) and a sequence
       with repeated bytes (1B 1B 46 4C, 00 00 00 00) enter alike. */
    const uint8_t afterQuiet = (received & LINE_AFTER_QUIET) != 0;
    /* A device that fell out of the page phase still answers the last census, with the page it
       stopped at. Out of step, it tells a message from data only after a quiet line, as for the
       entry sequence, and busflash sends the request after one. */
    if (MAP_CENSUS && state != PAGES && afterQuiet && byte == LAST_CENSUS_REQUEST &&
        nextPage != NOT_IN_RUN) {
      censusAnswer(index, nextPage);
      nextPage = NOT_IN_RUN;
      continue;
    }
    if (state < ENTERED || (afterQuiet && byte == entryByte(0))) {
      if (afterQuiet)
        state = WAITING; /* no bytes matched yet */
      else if (state == WAITING)
        continue;
      for (;;) {
        if (byte == entryByte(state)) {
          ++state;
          break;
        }
        if (state == WAITING)
          break;
        state = entryFallback(state);
      }
      if (state == ENTRY_LENGTH) {
        state = ENTERED;
        if (MAP_CENSUS)
          nextPage = NOT_IN_RUN;
        setWatchdog(0);
        startNext = 0;
        lineAnswer(index);
      }
      continue;
    }
    /* Other devices' answers, heard on a shared pair, and this device's own echo: acknowledgements
       and the bytes of census answers, which alone have the top bit set. */
    if (byte == ACK || (MAP_CENSUS && (byte & BUSFLASH_CENSUS_BIT)))
      continue;
    uint8_t next = WAITING;
    if (state == ENTERED && byte == COUNT_REQUEST) {
      nextPage = 0;
      next = PAGES;
      lineAnswer(index);
    } else if (state == PAGES && byte == PAGE_COMMAND) {
      /* A frame that fails a check gets no answer and leaves the flash as it was; a page the
         flash did not take as sent gets none either. */
      if (receivePageFrame(nextPage) && flashWritePage((uint16_t)nextPage << 8, frame + BUSFLASH_PAGE_HEADER_SIZE)) {
        nextPage += BUSFLASH_PAGE_SIZE >> 8;
        next = PAGES;
        lineAnswer(index);
      }
    } else if (MAP_CENSUS && state == PAGES && byte == CENSUS_REQUEST && nextPage == 0) {
      next = PAGES;
      censusAnswer(index, censusTag);
    } else if (MAP_CENSUS && state == PAGES && byte == LAST_CENSUS_REQUEST) {
      if (nextPage == PAGES_END)
        next = PAGES; /* the finish follows */
      censusAnswer(index, nextPage);
      nextPage = next == PAGES ? PAGES_END : NOT_IN_RUN;
    } else if (state == PAGES && byte == FINISH_COMMAND && nextPage == PAGES_END) {
      lineAnswer(index);
      if (applicationPresent())
        startApplication();
    }
    state = next;
  }
}
