/* The board both programs run on: an ATmega168PA with a 16 MHz crystal, its UART on the shared
   line at 1,000,000 baud 8N1, and an LED. */
#pragma once

#ifndef F_CPU
#define F_CPU 16000000UL /* Hz, the crystal */
#endif

/* 1,000,000 baud = F_CPU / (8 * (UBRR + 1)) with U2X: exact at 16 MHz, so the line needs no
   tolerance for rounding. */
#define BOARD_UBRR 1
#define BOARD_BIT_CYCLES 16 /* CPU cycles per bit on the line */

/* The LED the demo application toggles (PB5, pin 17 on the 32-pin packages). */
#define BOARD_LED_DDR DDRB
#define BOARD_LED_PORT PORTB
#define BOARD_LED_BIT PB5
