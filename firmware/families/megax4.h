/* The megaAVR x4 family: the ATmega164, ATmega324, ATmega644 and ATmega1284 and their A, P and PA
   variants, with two UARTs (the line is UART 0). What they share is here; a chip's header under
   chips/ includes this and adds what is its own (firmware/chip.h lists every fact). */
#pragma once

#include "megaavr.h"

/* Interrupt vectors of 4 bytes (JMP), the same numbers on every chip of the family; the
   ATmega1284 has four more than the others, for its Timer3. */
#define CHIP_VECTOR_SIZE 4
#define CHIP_UART_RX_vect USART0_RX_vect
#define CHIP_SPM_READY_vect SPM_READY_vect
#define CHIP_MCUCR_ADDRESS 0x55
/* "Programming Time for Flash when Using SPM", at the most and the least. */
#define CHIP_SPM_SLOWEST_NS 4500000UL
#define CHIP_SPM_FASTEST_NS 3700000UL

/* Fuses. Extended fuse: brown-out reset at 4.3 V (BODLEVEL2:0 = 100), as 16 MHz needs 4.5-5.5 V.
   High fuse, the boot fuse: SPI programming on, JTAG and on-chip debugging off (port C stays
   free), the EEPROM kept through a chip erase (the device index lives there), BOOTSZ1:0 as the
   chip's header sets them (CHIP_FUSE_BOOTSZ) and BOOTRST programmed: reset starts the boot
   section. Unused bits read as 1. */
#define CHIP_BOOT_FUSE 1 /* the high fuse */
#define CHIP_FUSE_EXTENDED (FUSE_BODLEVEL1 & FUSE_BODLEVEL0)
#define CHIP_FUSE_HIGH (FUSE_SPIEN & FUSE_EESAVE & CHIP_FUSE_BOOTSZ & FUSE_BOOTRST)

/* The line's UART: USART0, simavr's UART '0'. */
#define CHIP_LINE_UART 0

/* The board's LED: PB5, pin 6 of the 40-pin DIP (pin 1 of the 44-pin packages). */
#define CHIP_LED_DDR DDRB
#define CHIP_LED_PORT PORTB
#define CHIP_LED_BIT PB5
