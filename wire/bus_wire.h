/* The bytes, sizes and timing on the shared line between busflash and the devices' bootloader:
   one definition for both ends. busflash, busflash-sim, the bootloader and the demo application
   all include this header (it is C and C++), so that they cannot disagree. docs/protocol.md
   describes the exchange. */
#pragma once

/* The four bytes that bring the devices into their bootloader. A build may override them:
   cmake -DBUSFLASH_ENTRY_SEQUENCE=0x12,0x34,0x56,0x78; the configure step refuses one holding a
   command byte, the reset byte or the acknowledgement. */
#ifndef BUSFLASH_ENTRY_SEQUENCE
#define BUSFLASH_ENTRY_SEQUENCE 0x1B, 0x42, 0x46, 0x4C
#endif
#define BUSFLASH_ENTRY_LENGTH 4

#define BUSFLASH_COUNT_REQUEST 0x6E  /* 'n': every device answers one acknowledgement */
#define BUSFLASH_PAGE_COMMAND 0x70   /* 'p': 0x00, the address high byte, the data, a checksum */
#define BUSFLASH_FINISH_COMMAND 0x72 /* 'r': leave the bootloader */
#define BUSFLASH_ACK 0x6F            /* 'o': one device accepted the message */
#define BUSFLASH_RESET_BYTE 0xF8     /* a run of them makes the application reset the chip */
#define BUSFLASH_RESET_BYTE_COUNT 4

#define BUSFLASH_PAGE_HEADER_SIZE 3    /* page command, address low, address high */
#define BUSFLASH_PAGE_SIZE 512         /* data bytes in a page frame */
#define BUSFLASH_PROGRAMMED_END 0x3A00 /* the pages cover the addresses below this */
#define BUSFLASH_PAGE_COUNT (BUSFLASH_PROGRAMMED_END / BUSFLASH_PAGE_SIZE) /* 29 */

/* Device N answers N slots after the last byte of a message: two byte times at 1,000,000 baud,
   so that the answers of one line never overlap. */
#define BUSFLASH_SLOT_US 20
