/* The ATmega644P, of the x4 family: 64 KiB of flash in SPM pages of 256 bytes, 2 KiB of EEPROM.
   0x0000-0x39FF  the application: the pages busflash sends
   0x3A00-0xF7FF  never written by busflash; the application's, kept by the bootloader
   0xF800-0xFFFF  the bootloader: a 2 KiB boot section (BOOTSZ1:0 = 10, 1024 words); its code
                  outgrew 1 KiB with the page read-back, and this chip's flash has room to spare */
#pragma once

#include "families/megax4.h"

#define CHIP_FLASH_SIZE 0x10000UL
#define CHIP_BOOT_START 0xF800UL
#define CHIP_BOOT_SIZE 0x800UL
#define CHIP_SPM_PAGE_SIZE 256

#define CHIP_FUSE_BOOTSZ FUSE_BOOTSZ0 /* BOOTSZ1:0 = 10 */
#define CHIP_SMALLEST_BOOT_SIZE 0x400UL
#define CHIP_VECTOR_COUNT 31
