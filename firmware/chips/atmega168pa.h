/* The ATmega168PA, of the x8 family: 16 KiB of flash in SPM pages of 128 bytes, 512 bytes of
   EEPROM.
   0x0000-0x39FF  the application: the pages busflash sends
   0x3A00-0x3BFF  never written by busflash; the application's, kept by the bootloader
   0x3C00-0x3FFF  the bootloader: a 1 KiB boot section (BOOTSZ1:0 = 01, 512 words) */
#pragma once

#include "families/megax8.h"

#define CHIP_FLASH_SIZE 0x4000UL
#define CHIP_BOOT_START 0x3C00UL
#define CHIP_BOOT_SIZE 0x400UL
#define CHIP_SPM_PAGE_SIZE 128

#define CHIP_BOOT_FUSE 2              /* the extended fuse */
#define CHIP_FUSE_BOOTSZ FUSE_BOOTSZ1 /* BOOTSZ1:0 = 01 */
#define CHIP_SMALLEST_BOOT_SIZE 0x100UL
