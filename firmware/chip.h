/* The facts of the chip the build is for (avr-gcc -mmcu): its memory map, fuses, SPM page size
   and the names of its vectors, one header per chip under chips/. */
#pragma once

#include <avr/io.h>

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
