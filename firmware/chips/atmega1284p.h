/* The ATmega1284P: 128 KiB of flash in SPM pages of 256 bytes, 4 KiB of EEPROM, two UARTs (the
   line is UART 0).
   0x0000-0x39FF    the application: the pages busflash sends
   0x3A00-0x1F7FF   never written by busflash; the application's, kept by the bootloader
   0x1F800-0x1FFFF  the bootloader: a 2 KiB boot section (BOOTSZ1:0 = 10, 1024 words); its code
                    outgrew 1 KiB with the page read-back, and this chip's flash has room to
                    spare */
#pragma once

#define CHIP_FLASH_SIZE 0x20000UL
#define CHIP_BOOT_START 0x1F800UL
#define CHIP_BOOT_SIZE 0x800UL
#define CHIP_SPM_PAGE_SIZE 256

/* Extended fuse: brown-out reset at 4.3 V (BODLEVEL2:0 = 100), as 16 MHz needs 4.5-5.5 V; the
   unused bits read as 1. */
#define CHIP_FUSE_EXTENDED (FUSE_BODLEVEL1 & FUSE_BODLEVEL0)
/* High fuse: SPI programming on, JTAG and on-chip debugging off (port C stays free), EEPROM
   kept through a chip erase (the device index lives there), BOOTSZ1:0 = 10 and BOOTRST
   programmed (reset starts the boot section). */
#define CHIP_FUSE_HIGH (FUSE_SPIEN & FUSE_EESAVE & FUSE_BOOTSZ0 & FUSE_BOOTRST)
/* Low fuse: a 16 MHz crystal (low-power oscillator, 8-16 MHz), slowest start-up, no divider. */
#define CHIP_FUSE_LOW 0xFF
/* Lock bits: SPM may not write the boot section (BLB1 mode 2); the rest stays open. */
#define CHIP_LOCK_BITS BLB1_MODE_2

#define CHIP_UART_RX_vect USART0_RX_vect
#define CHIP_SPM_READY_vect SPM_READY_vect

/* What busflash-sim needs beside simavr's core to run this chip (chip.h says what each is). */
#define CHIP_VECTOR_SIZE 4
#define CHIP_VECTOR_COUNT 35
#define CHIP_MCUCR_ADDRESS 0x55
#define CHIP_BOOT_FUSE 1 /* the high fuse */
#define CHIP_SMALLEST_BOOT_SIZE 0x400UL
#define CHIP_SPM_SLOWEST_NS 4500000UL
#define CHIP_SPM_FASTEST_NS 3700000UL
