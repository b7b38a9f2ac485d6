/* busflash's bootloader: the device side of docs/protocol.md in the 1 KiB boot section of each
   chip under chips/. Every device on the line hears every byte; each answers an accepted message
   with one acknowledgement in its own slot, after index x 20 us, the index being EEPROM byte 0. */

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/wdt.h>
#include <stdint.h>

#include "bus_wire.h"
#include "flash_pages.h"
#include "line.h"
#include "memory_map.h"

FUSES = {.low = MAP_FUSE_LOW, .high = MAP_FUSE_HIGH, .extended = MAP_FUSE_EXTENDED};
LOCKBITS = MAP_LOCK_BITS;

#define COUNT_REQUEST BUSFLASH_COUNT_REQUEST
#define PAGE_COMMAND BUSFLASH_PAGE_COMMAND
#define FINISH_COMMAND BUSFLASH_FINISH_COMMAND
#define ACK BUSFLASH_ACK

#define FRAME_SIZE (BUSFLASH_PAGE_HEADER_SIZE + MAP_PAGE_SIZE + 1)
#define ENTRY_LENGTH BUSFLASH_ENTRY_LENGTH
/* The highest page a frame may name: the last whole page below the boot section, or below the
   64 KiB that the frame's address byte reaches. */
#define LAST_PAGE_ADDRESS \
  ((MAP_BOOT_START < 0x10000UL ? MAP_BOOT_START : 0x10000UL) - MAP_PAGE_SIZE)

/* With an application in flash, how long to wait for the entry sequence before starting it: a
   flasher that finds the devices in their application sends the reset bytes, pauses 400 ms and
   drains the line for 300 ms before its next entry sequence, so at least 1 s. 31 Timer1
   overflows of 32.768 ms are 1.016 s. */
#define ENTRY_WAIT_OVERFLOWS 31

/* In RAM: the boot section of the larger chips lies beyond the 64 KiB that LPM reaches. */
static const uint8_t entrySequence[ENTRY_LENGTH] = {BUSFLASH_ENTRY_SEQUENCE};
static uint8_t frame[FRAME_SIZE];

static uint8_t applicationPresent(void) {
  return pgm_read_word(0) != 0xFFFF;
}

__attribute__((noreturn)) static void startApplication(void) {
  cli();
  lineStop();
  /* Every page write has left the application section readable (flashWritePage); the
     interrupt vectors go back to the application's table. */
  MCUCR = _BV(IVCE);
  MCUCR = 0;
  __asm__ volatile("jmp 0");
  __builtin_unreachable();
}

/* The rest of a page frame after its command byte; true when it may be written. */
static uint8_t receivePageFrame(void) {
  frame[0] = PAGE_COMMAND;
  for (uint16_t i = 1; i < FRAME_SIZE; ++i)
    frame[i] = (uint8_t)lineReceive();
  uint8_t sum = 0;
  for (uint16_t i = 2; i < FRAME_SIZE - 1; ++i)
    sum += frame[i];
  const uint16_t address = (uint16_t)frame[2] << 8;
  return frame[1] == 0 && sum == frame[FRAME_SIZE - 1] && address <= LAST_PAGE_ADDRESS;
}

int main(void) {
  /* A watchdog reset leaves the watchdog running at its shortest period until WDRF is cleared. */
  MCUSR = 0;
  wdt_disable();
  MCUCR = _BV(IVCE);
  MCUCR = _BV(IVSEL); /* interrupts to the boot section's own table */
  lineStart();
  EEAR = MAP_INDEX_EEPROM_ADDRESS;
  EECR = _BV(EERE);
  uint8_t index = EEDR;
  if (index == 0xFF)
    index = 0;
  const uint8_t application = applicationPresent();
  if (application)
    lineArmDeadline(ENTRY_WAIT_OVERFLOWS);
  sei();

  uint8_t matched = 0; /* entry sequence bytes seen in a row */
  uint8_t entered = 0;
  for (;;) {
    const int16_t received = lineReceive();
    if (received == LINE_DEADLINE_PASSED)
      startApplication();
    const uint8_t byte = (uint8_t)received;
    /* No entry byte is a command byte, so the sequence is recognised in any state. */
    if (byte == entrySequence[matched])
      ++matched;
    else
      matched = byte == entrySequence[0] ? 1 : 0;
    if (matched == ENTRY_LENGTH) {
      matched = 0;
      entered = 1;
      lineDisarmDeadline();
      lineAnswer(index, ACK);
      continue;
    }
    if (!entered)
      continue;
    if (byte == COUNT_REQUEST) {
      lineAnswer(index, ACK);
    } else if (byte == PAGE_COMMAND) {
      /* A frame that fails a check gets no answer and leaves the flash as it was. */
      if (receivePageFrame()) {
        flashWritePage((uint16_t)frame[2] << 8, frame + 3);
        lineAnswer(index, ACK);
      }
    } else if (byte == FINISH_COMMAND) {
      lineAnswer(index, ACK);
      entered = 0;
      if (applicationPresent())
        startApplication();
    }
  }
}
