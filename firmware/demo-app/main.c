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
/* The 16-bit timer at F_CPU / 256 = 62,500 ticks per second. */
#define BLINK_TICKS (F_CPU / 256 / DEMO_LED_CHANGES_PER_SECOND)

static volatile uint8_t resetBytesSeen;

ISR(CHIP_UART_RX_vect) {
  if (CHIP_UDR != RESET_BYTE)
    resetBytesSeen = 0;
  else if (resetBytesSeen < RESET_BYTE_COUNT)
    ++resetBytesSeen;
}

ISR(CHIP_TIMER16_COMPA_vect) {
  CHIP_LED_PORT ^= _BV(CHIP_LED_BIT);
}

int main(void) {
  CHIP_LED_DDR |= _BV(CHIP_LED_BIT);
  CHIP_UCSRA = _BV(CHIP_U2X);
  CHIP_UCSRC = _BV(CHIP_UCSZ1) | _BV(CHIP_UCSZ0);
  CHIP_UBRR = BOARD_UBRR;
  CHIP_UCSRB = _BV(CHIP_RXCIE) | _BV(CHIP_RXEN); /* it listens only */
  CHIP_TIMER16_OCRA = BLINK_TICKS - 1;
  CHIP_TIMER16_TCCRB = CHIP_TIMER16_CTC | CHIP_TIMER16_CLK_256;
  CHIP_TIMER16_TIMSK = _BV(CHIP_TIMER16_OCIEA);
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
