/* Self-programming of the application area. */
#pragma once

#include <stdint.h>

/* Erases and writes the SPM pages (four of 128 bytes, or two of 256) of the 512-byte page at
   address (below the boot section), waiting for each operation to finish, and leaves the
   application area readable; then reads the page back. True when the flash holds the bytes. */
uint8_t flashWritePage(uint16_t address, const uint8_t* bytes);
