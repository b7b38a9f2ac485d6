/* The ATmega328P (Arduino Uno, Nano and Pro Mini), of the x8 family: 32 KiB of flash in SPM
   pages of 128 bytes, 1 KiB of EEPROM.
   0x0000-0x39FF  the application: the pages busflash sends
   0x3A00-0x77FF  never written by busflash; the application's, kept by the bootloader
   0x7800-0x7FFF  the bootloader: a 2 KiB boot section (BOOTSZ1:0 = 01, 1024 words); its code
                  outgrew 1 KiB with the census, and busflash programs only the first 0x3A00
                  bytes of this chip's flash anyway */
#pragma once

#include "families/megax8.h"

#define CHIP_FLASH_SIZE 0x8000UL
#define CHIP_BOOT_START 0x7800UL
#define CHIP_BOOT_SIZE 0x800UL
#define CHIP_SPM_PAGE_SIZE 128

#define CHIP_BOOT_FUSE 1              /* the high fuse */
#define CHIP_FUSE_BOOTSZ FUSE_BOOTSZ1 /* BOOTSZ1:0 = 01 */
#define CHIP_SMALLEST_BOOT_SIZE 0x200UL
