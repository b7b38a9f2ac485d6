#include "line.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "board.h"
#include "bus_wire.h"
#include "rs485.h"

/* Timer1 runs at F_CPU / 8: 2 ticks per microsecond, overflowing every 32.768 ms. */
#define TICKS_PER_US (F_CPU / 8 / 1000000UL)
/* Device N starts its answer N slots after the message. */
#define SLOT_TICKS (BUSFLASH_SLOT_US * TICKS_PER_US)

/* Filled by the receive interrupt. A page frame arrives at one byte per 10 us and is taken at
   once, so a few bytes of room are plenty; 32 leaves margin for the time spent answering. */
#define RING_SIZE 32 /* a power of two */
static volatile uint8_t ring[RING_SIZE];
static volatile uint8_t ringHead;
static uint8_t ringTail;

static volatile uint8_t overflows;
static uint8_t deadline; /* 0: none armed */

ISR(CHIP_UART_RX_vect) {
  const uint8_t head = ringHead;
  ring[head] = UDR0;
  ringHead = (uint8_t)((head + 1) & (RING_SIZE - 1));
}

/* It wraps after 8.4 s, long after any deadline has been seen. */
ISR(TIMER1_OVF_vect) {
  ++overflows;
}

void lineStart(void) {
  /* U2X and the frame format before the rate, so the rate is set for the final mode. */
  UCSR0A = _BV(U2X0);
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
  UBRR0 = BOARD_UBRR;
  UCSR0B = _BV(RXCIE0) | _BV(RXEN0) | _BV(TXEN0);
  rs485Start();
  TCCR1A = 0;
  TCCR1B = _BV(CS11); /* clk / 8 */
  TIMSK1 = _BV(TOIE1);
  set_sleep_mode(SLEEP_MODE_IDLE); /* the UART and Timer1 keep running and wake the CPU */
}

void lineStop(void) {
  UCSR0B = 0;
  UCSR0A = 0; /* U2X off again; the rate itself is the application's to set */
  TIMSK1 = 0;
  TCCR1B = 0;
  TCNT1 = 0;
  TIFR1 = _BV(TOV1);
  rs485Stop();
}

void lineArmDeadline(uint8_t count) {
  TCNT1 = 0;
  overflows = 0;
  deadline = count;
}

void lineDisarmDeadline(void) {
  deadline = 0;
}

int16_t lineReceive(void) {
  for (;;) {
    cli();
    if (ringTail != ringHead) {
      const uint8_t byte = ring[ringTail];
      ringTail = (uint8_t)((ringTail + 1) & (RING_SIZE - 1));
      sei();
      return byte;
    }
    if (deadline != 0 && overflows >= deadline) {
      sei();
      return LINE_DEADLINE_PASSED;
    }
    /* sei takes effect after the next instruction, so an interrupt cannot slip in between the
       check above and the sleep: it wakes the CPU instead. */
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
  }
}

void lineAnswer(uint8_t index, uint8_t byte) {
  const uint16_t start = TCNT1;
  const uint16_t wait = (uint16_t)(index * SLOT_TICKS);
  while ((uint16_t)(TCNT1 - start) < wait) {
  }
  rs485Assert();
  UCSR0A = _BV(U2X0) | _BV(TXC0); /* writing one clears transmit complete */
  UDR0 = byte;
  while (!(UCSR0A & _BV(TXC0))) {
  }
  rs485Release();
}
