/* busflash's bootloader: the device side of docs/protocol.md for an ATmega168PA in its 1 KiB
   boot section. Every device on the line hears every byte; each answers an accepted message
   with one acknowledgement in its own slot, after index x 20 us, the index being EEPROM byte 0. */

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/wdt.h>
#include <stdint.h>

#include "entry_sequence.h"
#include "flash_pages.h"
#include "line.h"
#include "memory_map.h"

FUSES = {.low = MAP_FUSE_LOW, .high = MAP_FUSE_HIGH, .extended = MAP_FUSE_EXTENDED};
LOCKBITS = MAP_LOCK_BITS;

/* The bytes of docs/protocol.md. */
#define COUNT_REQUEST 0x6E  /* 'n' */
#define PAGE_COMMAND 0x70   /* 'p', then 0x00, the address high byte, 512 bytes, checksum */
#define FINISH_COMMAND 0x72 /* 'r' */
#define ACK 0x6F            /* 'o' */

#define FRAME_SIZE (3 + MAP_PAGE_SIZE + 1)
#define ENTRY_LENGTH 4

/* With an application in flash, how long to wait for the entry sequence before starting it: a
   flasher that finds the devices in their application sends the reset bytes, pauses 400 ms and
   drains the line for 300 ms before its next entry sequence, so at least 1 s. 31 Timer1
   overflows of 32.768 ms are 1.016 s. */
#define ENTRY_WAIT_OVERFLOWS 31

static const uint8_t entrySequence[ENTRY_LENGTH] PROGMEM = {BUSFLASH_ENTRY_SEQUENCE};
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
  return frame[1] == 0 && sum == frame[FRAME_SIZE - 1] && address <= MAP_BOOT_START - MAP_PAGE_SIZE;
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
    if (byte == pgm_read_byte(&entrySequence[matched]))
      ++matched;
    else
      matched = byte == pgm_read_byte(&entrySequence[0]) ? 1 : 0;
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
