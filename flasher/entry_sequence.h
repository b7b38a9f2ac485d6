/* The four bytes that bring the devices into their bootloader. busflash, busflash-sim and the
   bootloader's C build all read this one definition, so that they agree. A build may override
   it: cmake -DBUSFLASH_ENTRY_SEQUENCE=0x12,0x34,0x56,0x78 (no byte may be a command byte). */
#pragma once

#ifndef BUSFLASH_ENTRY_SEQUENCE
#define BUSFLASH_ENTRY_SEQUENCE 0x1B, 0x42, 0x46, 0x4C
#endif
