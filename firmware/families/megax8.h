/* The megaAVR x8 family: the ATmega168 and ATmega328 and their A, P and PA variants, the chips of
   the family with room for busflash's image. What they share is here; a chip's header under
   chips/ includes this and adds what is its own (firmware/chip.h lists every fact). */
#pragma once

#include "megaavr.h"

/* Interrupt vectors: 26 of 4 bytes (JMP), the same numbers on every chip of the family. */
#define CHIP_VECTOR_SIZE 4
#define CHIP_VECTOR_COUNT 26
#define CHIP_UART_RX_vect USART_RX_vect
/* avr-libc names it SPM_Ready_vect for the ATmega168PA, SPM_READY_vect for the ATmega328P. */
#ifdef SPM_READY_vect
#define CHIP_SPM_READY_vect SPM_READY_vect
#else
#define CHIP_SPM_READY_vect SPM_Ready_vect
#endif
#define CHIP_MCUCR_ADDRESS 0x55
/* "Programming Time for Flash when Using SPM", at the most and the least. */
#define CHIP_SPM_SLOWEST_NS 4500000UL
#define CHIP_SPM_FASTEST_NS 3700000UL

/* Fuses. The boot fuse (CHIP_BOOT_FUSE of the chip: the extended fuse on the ATmega168, the high
   fuse on the ATmega328) holds BOOTSZ1:0 as the chip's header sets them (CHIP_FUSE_BOOTSZ) and
   BOOTRST programmed: reset starts the boot section. The other one holds brown-out reset at
   4.3 V (BODLEVEL2:0 = 100), as 16 MHz needs 4.5-5.5 V. The high fuse also keeps SPI
   programming on and the EEPROM through a chip erase (the device index lives there). Unused bits
   read as 1. */
#define MEGAX8_FUSE_BOOT_BITS (CHIP_FUSE_BOOTSZ & FUSE_BOOTRST)
#define MEGAX8_FUSE_BROWN_OUT (FUSE_BODLEVEL1 & FUSE_BODLEVEL0)
#define CHIP_FUSE_EXTENDED (CHIP_BOOT_FUSE == 2 ? MEGAX8_FUSE_BOOT_BITS : MEGAX8_FUSE_BROWN_OUT)
#define CHIP_FUSE_HIGH \
  (FUSE_SPIEN & FUSE_EESAVE & (CHIP_BOOT_FUSE == 2 ? MEGAX8_FUSE_BROWN_OUT : MEGAX8_FUSE_BOOT_BITS))

/* The line's UART: USART0, simavr's UART '0'. */
#define CHIP_LINE_UART 0

/* The board's LED: PB5, pin 17 of the 32-pin packages (19 of the 28-pin DIP). */
#define CHIP_LED_DDR DDRB
#define CHIP_LED_PORT PORTB
#define CHIP_LED_BIT PB5
