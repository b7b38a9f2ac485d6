/* The board both programs run on: one of the chips under chips/ with a 16 MHz crystal, its UART
   0 on the shared line at 1,000,000 baud 8N1, and an LED. */
#pragma once

#include "bus_wire.h"
#include "chip.h"

#ifndef F_CPU
#define F_CPU 16000000UL /* Hz, the crystal */
#endif

/* The line's rate (bus_wire.h) = F_CPU / (8 * (UBRR + 1)) with U2X: exact at 16 MHz, so the line
   needs no tolerance for rounding. */
#define BOARD_UBRR (F_CPU / 8 / BUSFLASH_BAUD_RATE - 1)
#define BOARD_BIT_CYCLES (F_CPU / BUSFLASH_BAUD_RATE) /* CPU cycles per bit on the line */
_Static_assert(F_CPU % (8 * BUSFLASH_BAUD_RATE) == 0, "the line's rate exact at this clock");

/* The LED the demo application toggles (PB5: pin 17 of the 32-pin ATmega168PA and ATmega328P,
   pin 6 of the 40-pin ATmega644P and ATmega1284P). */
#define BOARD_LED_DDR DDRB
#define BOARD_LED_PORT PORTB
#define BOARD_LED_BIT PB5
