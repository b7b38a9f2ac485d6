/* The ATmega1284P, of the x4 family: 128 KiB of flash in SPM pages of 256 bytes, 4 KiB of EEPROM.
   0x0000-0x39FF    the application: the pages busflash sends
   0x3A00-0x1F7FF   never written by busflash; the application's, kept by the bootloader
   0x1F800-0x1FFFF  the bootloader: a 2 KiB boot section (BOOTSZ1:0 = 10, 1024 words); its code
                    outgrew 1 KiB with the page read-back, and this chip's flash has room to
                    spare */
#pragma once

#include "families/megax4.h"

#define CHIP_FLASH_SIZE 0x20000UL
#define CHIP_BOOT_START 0x1F800UL
#define CHIP_BOOT_SIZE 0x800UL
#define CHIP_SPM_PAGE_SIZE 256

#define CHIP_FUSE_BOOTSZ FUSE_BOOTSZ0 /* BOOTSZ1:0 = 10 */
#define CHIP_SMALLEST_BOOT_SIZE 0x400UL
#define CHIP_VECTOR_COUNT 35
