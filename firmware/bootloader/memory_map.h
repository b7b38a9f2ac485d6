/* Where everything lives in the chip's flash, and the fuses that make it start the bootloader:
   the chip's own facts (chip.h) with the pages busflash sends (bus_wire.h). docs/firmware.md
   explains each value. */
#pragma once

#include "bus_wire.h"
#include "chip.h"

/* 0x0000 up to MAP_PROGRAMMED_END  the application: the 29 pages of 512 bytes busflash sends
   MAP_PROGRAMMED_END up to the boot section  never written by busflash; kept by the bootloader
   MAP_BOOT_START to the end of flash  the bootloader: a 1 or 2 KiB boot section, write-protected */
#define MAP_BOOT_START CHIP_BOOT_START             /* first byte of the boot section */
#define MAP_PROGRAMMED_END BUSFLASH_PROGRAMMED_END /* the pages busflash sends end below this */
#define MAP_PAGE_SIZE BUSFLASH_PAGE_SIZE           /* data bytes in one page frame */
#define MAP_SPM_PAGES_PER_PAGE (MAP_PAGE_SIZE / CHIP_SPM_PAGE_SIZE) /* 4 or 2 */

_Static_assert(MAP_PAGE_SIZE % CHIP_SPM_PAGE_SIZE == 0, "a page frame is whole SPM pages");
_Static_assert(MAP_PROGRAMMED_END <= MAP_BOOT_START, "the pages lie below the boot section");

#define MAP_FUSE_EXTENDED CHIP_FUSE_EXTENDED
#define MAP_FUSE_HIGH CHIP_FUSE_HIGH
#define MAP_FUSE_LOW CHIP_FUSE_LOW
#define MAP_LOCK_BITS CHIP_LOCK_BITS

/* EEPROM byte 0 holds the device index; an erased byte (0xFF) reads as index 0. Bytes 1 and 2
   hold its tag for the census (bus_wire.h), low byte first. */
#define MAP_INDEX_EEPROM_ADDRESS 0
#define MAP_TAG_EEPROM_ADDRESS 1

/* The census (census.h): in the builds with room for it, BUSFLASH_BOOT_CENSUS=1. */
#ifdef BUSFLASH_BOOT_CENSUS
#define MAP_CENSUS BUSFLASH_BOOT_CENSUS
#else
#define MAP_CENSUS 0
#endif

/* A build whose boot section cannot hold all its code (the census on the ATmega168PA) puts what
   may run elsewhere into the 512 bytes from MAP_PROGRAMMED_END up, which busflash never programs
   and which lie in the No-Read-While-Write section, readable while a page is written: main and
   what it calls but SPM, the interrupts and the waits for them, which MAP_BOOT_CODE keeps in the
   boot section. */
#ifdef BUSFLASH_CODE_BELOW_BOOT
#define MAP_LOW_CODE __attribute__((section(".belowboot")))
#define MAP_BOOT_CODE __attribute__((noinline))
#else
#define MAP_LOW_CODE
#define MAP_BOOT_CODE
#endif
