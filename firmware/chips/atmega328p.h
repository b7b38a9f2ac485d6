/* The ATmega328P (Arduino Uno, Nano and Pro Mini): 32 KiB of flash in SPM pages of 128 bytes,
   1 KiB of EEPROM.
   0x0000-0x39FF  the application: the pages busflash sends
   0x3A00-0x77FF  never written by busflash; the application's, kept by the bootloader
   0x7800-0x7FFF  the bootloader: a 2 KiB boot section (BOOTSZ1:0 = 01, 1024 words); its code
                  outgrew 1 KiB with the census, and busflash programs only the first 0x3A00
                  bytes of this chip's flash anyway */
#pragma once

#define CHIP_FLASH_SIZE 0x8000UL
#define CHIP_BOOT_START 0x7800UL
#define CHIP_BOOT_SIZE 0x800UL
#define CHIP_SPM_PAGE_SIZE 128

/* Extended fuse: brown-out reset at 4.3 V (BODLEVEL2:0 = 100), as 16 MHz needs 4.5-5.5 V; the
   unused bits read as 1. */
#define CHIP_FUSE_EXTENDED (FUSE_BODLEVEL1 & FUSE_BODLEVEL0)
/* High fuse: SPI programming on, EEPROM kept through a chip erase (the device index lives
   there), BOOTSZ1:0 = 01 and BOOTRST programmed (reset starts the boot section). */
#define CHIP_FUSE_HIGH (FUSE_SPIEN & FUSE_EESAVE & FUSE_BOOTSZ1 & FUSE_BOOTRST)
/* Low fuse: a 16 MHz crystal (low-power oscillator, 8-16 MHz), slowest start-up, no divider. */
#define CHIP_FUSE_LOW 0xFF
/* Lock bits: SPM may not write the boot section (BLB1 mode 2); the rest stays open. */
#define CHIP_LOCK_BITS BLB1_MODE_2

#define CHIP_UART_RX_vect USART_RX_vect
#define CHIP_SPM_READY_vect SPM_READY_vect

/* What busflash-sim needs beside simavr's core to run this chip (chip.h says what each is). */
#define CHIP_VECTOR_SIZE 4
#define CHIP_VECTOR_COUNT 26
#define CHIP_MCUCR_ADDRESS 0x55
#define CHIP_BOOT_FUSE 1 /* the high fuse */
#define CHIP_SMALLEST_BOOT_SIZE 0x200UL
#define CHIP_SPM_SLOWEST_NS 4500000UL
#define CHIP_SPM_FASTEST_NS 3700000UL
