#include "line.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "board.h"
#include "bus_wire.h"
#include "memory_map.h"
#include "rs485.h"

_Static_assert(LINE_CENSUS_SLOT_TICKS < 256, "a census slot in 8 bits of ticks");
/* The CPU wakes this many ticks (4 us) before its slot: room for the wake-up and for a receive
   interrupt under way, so that the loop, not the wake-up, times the answer. */
#define WAKE_TICKS 8

/* Filled by the receive interrupt. A page frame arrives at one byte per 10 us and is taken at
   once, so a few bytes of room are plenty; 32 leaves margin for the time spent answering. */
#define RING_SIZE 32 /* a power of two */
static volatile uint8_t ring[RING_SIZE];
static volatile uint8_t ringHead;
static uint8_t ringTail;
/* The place in the ring of the last byte that came after 16 ms of quiet; NO_QUIET_BYTE once it has
   been received. The 8-bit timer counts 64 us ticks from 0 at every byte and overflows after
   16.384 ms: its overflow flag, still set when the next byte comes, says the line was quiet that
   long. The count is put back to 0 only once it has moved on, and the flag cleared only when set:
   within a message the bytes come 10 us apart, and most find both as the last byte left them. */
#define NO_QUIET_BYTE 0xFF
static volatile uint8_t quietAt; /* set by lineStart */

ISR(CHIP_UART_RX_vect) {
  const uint8_t head = ringHead;
  const uint8_t byte = CHIP_UDR;
  ring[head] = byte;
  if (byte != BUSFLASH_ACK) {
    if (CHIP_TIMER8_TIFR & _BV(CHIP_TIMER8_TOV)) {
      quietAt = head;
      CHIP_TIMER8_TIFR |=
          _BV(CHIP_TIMER8_TOV); /* SBI writes a one to this bit alone, which clears it */
    }
    if (CHIP_TIMER8_TCNT != 0)
      CHIP_TIMER8_TCNT = 0;
  }
  ringHead = (uint8_t)((head + 1) & (RING_SIZE - 1));
}

MAP_BOOT_CODE void lineStart(void) {
  /* The line counts as quiet from reset on: the first byte to arrive, at the ring's start, comes
     after a quiet line, so a chip that has just started takes an entry sequence sent at once. */
  quietAt = 0;
  /* U2X and the frame format before the rate, so the rate is set for the final mode. */
  CHIP_UCSRA = _BV(CHIP_U2X);
  CHIP_UCSRC = _BV(CHIP_UCSZ1) | _BV(CHIP_UCSZ0);
  CHIP_UBRR = BOARD_UBRR;
  CHIP_UCSRB = _BV(CHIP_RXCIE) | _BV(CHIP_RXEN) | _BV(CHIP_TXEN);
  rs485Start();
  CHIP_TIMER16_TCCRB = CHIP_TIMER16_CLK_8;
  CHIP_TIMER16_TIMSK = _BV(CHIP_TIMER16_OCIEA); /* the mark that the answer slot is near */
  CHIP_TIMER8_TCCRB = CHIP_TIMER8_CLK_1024;     /* 64 us ticks */
  /* Idle mode, in which the UART and the timers run and wake the CPU. SE stays set: the only
     SLEEPs are the waits for a byte, for SPM and for the answer slot. */
  SMCR = _BV(SE);
}

MAP_BOOT_CODE uint16_t lineReceive(void) {
  for (;;) {
    cli();
    const uint8_t tail = ringTail;
    if (tail != ringHead) {
      uint16_t byte = ring[tail];
      if (tail == quietAt) {
        quietAt = NO_QUIET_BYTE;
        byte |= LINE_AFTER_QUIET;
      }
      ringTail = (uint8_t)((tail + 1) & (RING_SIZE - 1));
      sei();
      return byte;
    }
    /* sei takes effect after the next instruction, so an interrupt cannot slip in between the
       check above and the sleep: it wakes the CPU instead. */
    sei();
    sleep_cpu();
  }
}

MAP_BOOT_CODE void lineKeepLast(void) {
  const uint8_t tail = (uint8_t)((ringTail - 1) & (RING_SIZE - 1));
  ringTail = tail;
  quietAt = tail;
}

MAP_BOOT_CODE uint8_t lineQuiet(void) {
  return ringTail == ringHead;
}

/* The 16-bit timer's compare match, WAKE_TICKS before the answer slot (and again every 32 ms, to no
   effect): the mark that the CPU is to sleep no more. It touches no register, not even SREG. */
#define SLOT_NEAR 0 /* the bit of GPIOR0 */
ISR(CHIP_TIMER16_COMPA_vect, ISR_NAKED) {
  GPIOR0 |= _BV(SLOT_NEAR);
  reti();
}

/* Asleep until the compare match (every other device's answer wakes the CPU too), then the last
   ticks in the loop, until the 16-bit timer has counted wait ticks. The mark is read with
   interrupts off, so a match just before the SLEEP wakes it at once. */
static void sleepUntil(uint16_t wait) {
  CHIP_TIMER16_OCRA = (uint16_t)(wait - WAKE_TICKS);
  GPIOR0 = 0;
  while (CHIP_TIMER16_TCNT < wait) {
    cli();
    if (bit_is_clear(GPIOR0, SLOT_NEAR)) {
      sei();
      sleep_cpu();
    }
    sei();
  }
}

MAP_BOOT_CODE void lineAnswer(uint8_t index) {
  CHIP_TIMER16_TCNT = 0;
  sleepUntil((uint16_t)(index * LINE_SLOT_TICKS));
  rs485Assert();
  CHIP_UCSRA = _BV(CHIP_U2X) | _BV(CHIP_TXC); /* writing one clears transmit complete */
  CHIP_UDR = BUSFLASH_ACK;
  while (!(CHIP_UCSRA & _BV(CHIP_TXC))) {
  }
  rs485Release();
}

MAP_BOOT_CODE void lineAnswerCensus(uint8_t index, const uint8_t* bytes) {
  CHIP_TIMER16_TCNT = 0;
  sleepUntil((uint16_t)(index * LINE_CENSUS_SLOT_TICKS));
  rs485Assert();
  CHIP_UCSRA = _BV(CHIP_U2X) | _BV(CHIP_TXC);
  /* Back to back: each byte into the data register once it is free, while the one before it is
     shifted out. */
  for (const uint8_t* end = bytes + BUSFLASH_CENSUS_ANSWER_SIZE; bytes != end; ++bytes) {
    while (!(CHIP_UCSRA & _BV(CHIP_UDRE))) {
    }
    CHIP_UDR = *bytes;
  }
  while (!(CHIP_UCSRA & _BV(CHIP_TXC))) {
  }
  rs485Release();
}
