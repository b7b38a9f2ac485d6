/* Where an AVR chip's boot section can start: the flash sizes of the chips whose bootloader a
   merged HEX file may carry, each with the smallest boot section its fuses allow (BOOTSZ1:0 =
   11). The other three settings give two, four and eight times that, and the section always
   ends at the end of the flash. busflash lets such a bootloader through --strict; the chip
   headers of firmware/chips/ are checked against this table (firmware/chip.h). It is C and C++.
   ROW(flash bytes, smallest boot section bytes) */
#pragma once

#define BUSFLASH_AVR_FLASH_SIZES(ROW)                       \
  /* 16 KiB: ATmega168PA, ATmega164P; 128 words to 1024 */  \
  ROW(0x4000UL, 0x100UL)                                    \
  /* 32 KiB: ATmega328P, ATmega324P; 256 words to 2048 */   \
  ROW(0x8000UL, 0x200UL)                                    \
  /* 64 KiB: ATmega644P, ATmega64; 512 words to 4096 */     \
  ROW(0x10000UL, 0x400UL)                                   \
  /* 128 KiB: ATmega1284P, ATmega1280; 512 words to 4096 */ \
  ROW(0x20000UL, 0x400UL)

#define BUSFLASH_BOOT_SIZE_SETTINGS 4 /* BOOTSZ1:0 = 11, 10, 01, 00 */
