/* Where everything lives in the ATmega168PA's 16 KiB of flash, and the fuses that make the chip
   start the bootloader. docs/firmware.md explains each value. */
#pragma once

#include <avr/io.h>

/* 0x0000-0x39FF  the application: the 29 pages of 512 bytes busflash sends
   0x3A00-0x3BFF  never written by busflash; free for the application, kept by the bootloader
   0x3C00-0x3FFF  the bootloader: a 1 KiB boot section (BOOTSZ = 512 words), write-protected */
#define MAP_BOOT_START 0x3C00u     /* first byte of the boot section */
#define MAP_PROGRAMMED_END 0x3A00u /* the pages busflash sends end below this */
#define MAP_PAGE_SIZE 512u         /* data bytes in one page frame: four SPM pages */
#define MAP_SPM_PAGES_PER_PAGE (MAP_PAGE_SIZE / SPM_PAGESIZE)

/* Extended fuse: BOOTSZ1:0 = 01 (a 512-word boot section at word 0x1E00), BOOTRST programmed
   (reset starts the boot section). Unused bits read as 1. */
#define MAP_FUSE_EXTENDED (FUSE_BOOTSZ1 & FUSE_BOOTRST)
/* High fuse: SPI programming on, EEPROM kept through a chip erase (the device index lives there),
   brown-out reset at 4.3 V, as 16 MHz needs 4.5-5.5 V. */
#define MAP_FUSE_HIGH (FUSE_SPIEN & FUSE_EESAVE & FUSE_BODLEVEL1 & FUSE_BODLEVEL0)
/* Low fuse: a 16 MHz crystal (low-power oscillator, 8-16 MHz), slowest start-up, no divider. */
#define MAP_FUSE_LOW 0xFF
/* Lock bits: SPM may not write the boot section (BLB1 mode 2); the rest stays open. */
#define MAP_LOCK_BITS BLB1_MODE_2

/* EEPROM byte 0 holds the device index; an erased byte (0xFF) reads as index 0. */
#define MAP_INDEX_EEPROM_ADDRESS 0
