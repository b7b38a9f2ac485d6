/* The facts of the chip the build is for (avr-gcc -mmcu), one header per chip under chips/, named
   as avr-gcc's -mmcu and simavr name the chip, over the header of its family under families/
   (megax8.h, megax4.h), which holds what every chip of the family shares. A chip's header holds
   only what is its own, and includes its family's. These headers are the one description of each
   chip: CMake reads them (cmake/chips.cmake) for the firmware's link and for busflash-sim's chip
   table, the test lists of chips and --mcu, so every fact CMake reads is a plain number, written
   once, in the chip's header or in its family's. A new chip of a known family is its header and
   its two lines below. Between them, a chip's and its family's header define:
     CHIP_FLASH_SIZE, CHIP_BOOT_START, CHIP_BOOT_SIZE  the flash and the boot section at its end
     CHIP_SPM_PAGE_SIZE       bytes one SPM page erase or write covers
     CHIP_FUSE_BOOTSZ         the BOOTSZ1:0 bits programmed for that boot section
     CHIP_FUSE_EXTENDED, CHIP_FUSE_HIGH, CHIP_FUSE_LOW, CHIP_LOCK_BITS  as the chip is set
     CHIP_UART_RX_vect, CHIP_SPM_READY_vect  the names of the vectors the bootloader takes
     CHIP_UDR, CHIP_UCSRA, ...  the line's UART; CHIP_TIMER16_..., CHIP_TIMER8_...  the 16-bit
                              and the 8-bit timer the firmware counts with; CHIP_LED_...  the
                              board's LED: avr-libc's names of their registers and bits
   and for busflash-sim, which runs the chip in simavr:
     CHIP_LINE_UART           the number of the line's UART: 0 for simavr's UART '0'
     CHIP_VECTOR_SIZE, CHIP_VECTOR_COUNT  bytes per interrupt vector, and vectors from reset on
     CHIP_MCUCR_ADDRESS       data address of MCUCR, whose IVSEL moves the vectors
     CHIP_BOOT_FUSE           the fuse byte with BOOTSZ1:0 and BOOTRST: 1 high, 2 extended
     CHIP_SMALLEST_BOOT_SIZE  bytes of the boot section with BOOTSZ1:0 = 11
     CHIP_SPM_SLOWEST_NS, CHIP_SPM_FASTEST_NS  "Programming Time for Flash when Using SPM" at the
                              most and the least (each chip's own RC oscillator times it) */
#pragma once

#include <avr/io.h>

#include "boot_sections.h"

/* The chip of the builds without a chip in their name (busflash-boot, demo-app, ...), and of
   busflash-sim's MCUs without --mcu. */
#define BUSFLASH_DEFAULT_CHIP "atmega168pa"

#if defined(__AVR_ATmega168PA__)
#include "chips/atmega168pa.h"
#elif defined(__AVR_ATmega328P__)
#include "chips/atmega328p.h"
#elif defined(__AVR_ATmega644P__)
#include "chips/atmega644p.h"
#elif defined(__AVR_ATmega1284P__)
#include "chips/atmega1284p.h"
#else
#error "no chip header for this MCU: add one under firmware/chips/"
#endif

_Static_assert(CHIP_FLASH_SIZE == FLASHEND + 1UL, "the chip header's flash size");
_Static_assert(CHIP_SPM_PAGE_SIZE == SPM_PAGESIZE, "the chip header's SPM page size");
_Static_assert(CHIP_BOOT_START == CHIP_FLASH_SIZE - CHIP_BOOT_SIZE, "the boot section at the end");
_Static_assert(CHIP_BOOT_SIZE == 0x400UL || CHIP_BOOT_SIZE == 0x800UL, "a 1 or 2 KiB boot section");
_Static_assert(_VECTORS_SIZE == CHIP_VECTOR_SIZE * CHIP_VECTOR_COUNT, "the chip header's vectors");
/* The boot fuse as busflash-sim reads it: BOOTRST programmed, and BOOTSZ1:0 (bits 2-1) giving the
   boot section of the header. */
#if CHIP_BOOT_FUSE == 2
#define CHIP_BOOT_FUSE_BYTE (CHIP_FUSE_EXTENDED)
#else
#define CHIP_BOOT_FUSE_BYTE (CHIP_FUSE_HIGH)
#endif
_Static_assert((CHIP_BOOT_FUSE_BYTE & 0x01) == 0, "BOOTRST programmed in the boot fuse");
_Static_assert(CHIP_SMALLEST_BOOT_SIZE << (3 - ((CHIP_BOOT_FUSE_BYTE >> 1) & 0x03)) ==
                   CHIP_BOOT_SIZE,
               "BOOTSZ1:0 of the boot fuse give the header's boot section");
/* busflash lets a merged bootloader through --strict where this table of flash sizes and boot
   sections says one can start: the chip must be one of its rows. */
#define CHIP_IS_FLASH_ROW(flash, smallest) \
  || (CHIP_FLASH_SIZE == (flash) && CHIP_SMALLEST_BOOT_SIZE == (smallest))
_Static_assert(0 BUSFLASH_AVR_FLASH_SIZES(CHIP_IS_FLASH_ROW),
               "the chip's flash and smallest boot section are a row of wire/boot_sections.h");
#undef CHIP_IS_FLASH_ROW
