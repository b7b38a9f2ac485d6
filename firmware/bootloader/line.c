#include "line.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "board.h"
#include "bus_wire.h"
#include "rs485.h"

/* Timer1 runs at F_CPU / 8: 2 ticks per microsecond. */
#define TICKS_PER_US (F_CPU / 8 / 1000000UL)
/* Device N starts its answer N slots after the message. */
#define SLOT_TICKS (BUSFLASH_SLOT_US * TICKS_PER_US)

/* Filled by the receive interrupt. A page frame arrives at one byte per 10 us and is taken at
   once, so a few bytes of room are plenty; 32 leaves margin for the time spent answering. */
#define RING_SIZE 32 /* a power of two */
static volatile uint8_t ring[RING_SIZE];
static volatile uint8_t ringHead;
static uint8_t ringTail;
/* The place in the ring of the last byte that came after 16 ms of quiet; NO_QUIET_BYTE once it has
   been received. Timer2 counts 64 us ticks from 0 at every byte and overflows after 16.384 ms: its
   overflow flag, still set when the next byte comes, says the line was quiet that long. */
#define NO_QUIET_BYTE 0xFF
static volatile uint8_t quietAt; /* set by lineStart */

ISR(CHIP_UART_RX_vect) {
  const uint8_t head = ringHead;
  const uint8_t byte = UDR0;
  ring[head] = byte;
  if (byte != BUSFLASH_ACK) {
    if (TIFR2 & _BV(TOV2))
      quietAt = head;
    TCNT2 = 0;
    TIFR2 = _BV(TOV2);
  }
  ringHead = (uint8_t)((head + 1) & (RING_SIZE - 1));
}

void lineStart(void) {
  /* The line counts as quiet from reset on: the first byte to arrive, at the ring's start, comes
     after a quiet line, so a chip that has just started takes an entry sequence sent at once. */
  quietAt = 0;
  /* U2X and the frame format before the rate, so the rate is set for the final mode. */
  UCSR0A = _BV(U2X0);
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
  UBRR0 = BOARD_UBRR;
  UCSR0B = _BV(RXCIE0) | _BV(RXEN0) | _BV(TXEN0);
  rs485Start();
  TCCR1B = _BV(CS11);                         /* clk / 8 */
  TCCR2B = _BV(CS22) | _BV(CS21) | _BV(CS20); /* clk / 1024: 64 us ticks */
  set_sleep_mode(SLEEP_MODE_IDLE);            /* the UART keeps running and wakes the CPU */
}

uint16_t lineReceive(void) {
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
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
  }
}

void lineKeepLast(void) {
  const uint8_t tail = (uint8_t)((ringTail - 1) & (RING_SIZE - 1));
  ringTail = tail;
  quietAt = tail;
}

uint8_t lineQuiet(void) {
  return ringTail == ringHead;
}

void lineAnswer(uint8_t index) {
  const uint16_t start = TCNT1;
  const uint16_t wait = (uint16_t)(index * SLOT_TICKS);
  while ((uint16_t)(TCNT1 - start) < wait) {
  }
  rs485Assert();
  UCSR0A = _BV(U2X0) | _BV(TXC0); /* writing one clears transmit complete */
  UDR0 = BUSFLASH_ACK;
  while (!(UCSR0A & _BV(TXC0))) {
  }
  rs485Release();
}
