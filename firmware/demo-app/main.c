/* The demo application: blinks the board's LED to show it runs, and listens on the line for the
   flasher's reset bytes (four 0xF8 in a row), on which it lets the watchdog reset the chip into
   the bootloader. */

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <stdint.h>

#include "board.h"
#include "bus_wire.h"

#define RESET_BYTE BUSFLASH_RESET_BYTE
#define RESET_BYTE_COUNT BUSFLASH_RESET_BYTE_COUNT

/* How often the LED changes: 4 times a second unless the build says otherwise. */
#ifndef DEMO_LED_CHANGES_PER_SECOND
#define DEMO_LED_CHANGES_PER_SECOND 4
#endif
/* Timer1 at F_CPU / 256 = 62,500 ticks per second. */
#define BLINK_TICKS (F_CPU / 256 / DEMO_LED_CHANGES_PER_SECOND)

static volatile uint8_t resetBytesSeen;

ISR(CHIP_UART_RX_vect) {
  if (UDR0 != RESET_BYTE)
    resetBytesSeen = 0;
  else if (resetBytesSeen < RESET_BYTE_COUNT)
    ++resetBytesSeen;
}

ISR(TIMER1_COMPA_vect) {
  BOARD_LED_PORT ^= _BV(BOARD_LED_BIT);
}

int main(void) {
  BOARD_LED_DDR |= _BV(BOARD_LED_BIT);
  UCSR0A = _BV(U2X0);
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
  UBRR0 = BOARD_UBRR;
  UCSR0B = _BV(RXCIE0) | _BV(RXEN0); /* it listens only */
  OCR1A = BLINK_TICKS - 1;
  TCCR1B = _BV(WGM12) | _BV(CS12); /* CTC, clk / 256 */
  TIMSK1 = _BV(OCIE1A);
  set_sleep_mode(SLEEP_MODE_IDLE);
  sei();
  for (;;) {
    cli();
    if (resetBytesSeen == RESET_BYTE_COUNT) {
      /* The shortest period (16 ms), then no more resets of the watchdog. */
      wdt_enable(WDTO_15MS);
      for (;;) {
      }
    }
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
  }
}
