/* What the megaAVR families of our chips share (families/megax8.h and megax4.h include it): the
   crystal's low fuse, the lock bits, and the names of the registers the firmware drives: the
   line's USART0, the 16-bit Timer1 and the 8-bit Timer2. A family whose chips name them
   otherwise defines these itself instead. */
#pragma once

/* Low fuse: a 16 MHz crystal (low-power oscillator, 8-16 MHz), slowest start-up, no divider. */
#define CHIP_FUSE_LOW 0xFF
/* Lock bits: SPM may not write the boot section (BLB1 mode 2); the rest stays open. */
#define CHIP_LOCK_BITS BLB1_MODE_2

/* The line's UART: USART0 (CHIP_LINE_UART, which the simulator reads, is the family's). */
#define CHIP_UDR UDR0
#define CHIP_UBRR UBRR0
#define CHIP_UCSRA UCSR0A
#define CHIP_U2X U2X0
#define CHIP_UDRE UDRE0
#define CHIP_TXC TXC0
#define CHIP_UCSRB UCSR0B
#define CHIP_RXCIE RXCIE0
#define CHIP_RXEN RXEN0
#define CHIP_TXEN TXEN0
#define CHIP_UCSRC UCSR0C
#define CHIP_UCSZ1 UCSZ01
#define CHIP_UCSZ0 UCSZ00

/* The 16-bit timer, Timer1, and the clocks and mode the firmware runs it with. */
#define CHIP_TIMER16_TCCRB TCCR1B
#define CHIP_TIMER16_TCNT TCNT1
#define CHIP_TIMER16_OCRA OCR1A
#define CHIP_TIMER16_TIMSK TIMSK1
#define CHIP_TIMER16_OCIEA OCIE1A
#define CHIP_TIMER16_COMPA_vect TIMER1_COMPA_vect
#define CHIP_TIMER16_CLK_8 _BV(CS11)
#define CHIP_TIMER16_CLK_256 _BV(CS12)
#define CHIP_TIMER16_CTC _BV(WGM12) /* clear on compare match A */

/* An 8-bit timer, Timer2, and the clock the firmware runs it with. */
#define CHIP_TIMER8_TCCRB TCCR2B
#define CHIP_TIMER8_TCNT TCNT2
#define CHIP_TIMER8_TIFR TIFR2
#define CHIP_TIMER8_TOV TOV2
#define CHIP_TIMER8_CLK_1024 (_BV(CS22) | _BV(CS21) | _BV(CS20))
