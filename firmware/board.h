/* The board both programs run on: one of the chips under chips/ with a 16 MHz crystal, the UART
   its family's header names on the shared line at 1,000,000 baud 8N1, and an LED on the pin that
   header names. */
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
