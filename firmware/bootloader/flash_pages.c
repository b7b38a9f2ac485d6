#include "flash_pages.h"

#include <avr/boot.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>

#include "memory_map.h"

/* The SPM ready interrupt only wakes the CPU from its sleep below, which turns it off again. */
ISR(CHIP_SPM_READY_vect, ISR_NAKED) {
  reti();
}

/* SPM takes its address from RAMPZ:Z where the flash is larger than 64 KiB, and the start-up
   code leaves RAMPZ where it copied the initial data from; every page busflash sends lies in the
   first 64 KiB. */
#if defined(RAMPZ)
static inline void selectFirst64KiB(void) {
  RAMPZ = 0;
}
#else
static inline void selectFirst64KiB(void) {}
#endif

/* Starts an SPM operation on the page at address; SPMCSR and SPM must follow each other within
   four cycles, so no interrupt may come between them. */
static void spm(uint16_t address, uint8_t command) {
  cli();
  __asm__ volatile(
      "out %[spmcsr], %[command]\n\t"
      "spm\n\t"
      :
      : [spmcsr] "I"(_SFR_IO_ADDR(SPMCSR)), [command] "r"(command), "z"(address)
      : "memory");
  sei();
}

/* A page erase or write takes milliseconds (3.7-4.5 ms by the datasheets); the CPU sleeps in
   idle mode until the SPM ready interrupt says it has finished. */
static void erasePageOrWrite(uint16_t address, uint8_t command) {
  spm(address, (uint8_t)(command | _BV(SPMIE) | _BV(SPMEN)));
  for (;;) {
    cli();
    if (!(SPMCSR & _BV(SPMEN)))
      break;
    sei();
    sleep_cpu(); /* SE stays set (lineStart) */
  }
  /* The interrupt would come again at once for as long as SPMIE stays set. */
  SPMCSR = 0;
  sei();
}

MAP_BOOT_CODE uint8_t flashWritePage(uint16_t address, const uint8_t* bytes) {
  selectFirst64KiB();
  const uint16_t start = address;
  const uint8_t* const frame = bytes;
  for (uint8_t n = 0; n < MAP_SPM_PAGES_PER_PAGE; ++n) {
    erasePageOrWrite(address, _BV(PGERS));
    /* Filling the temporary page buffer takes no time; no interrupt may come between the write
       of SPMCSR and its SPM. A word at a time from X, at Z. */
    uint16_t z = address;
    uint8_t words = SPM_PAGESIZE / 2;
    cli();
    __asm__ volatile(
        "1: ld r0, X+\n\t"
        "ld r1, X+\n\t"
        "out %[spmcsr], %[fill]\n\t"
        "spm\n\t"
        "adiw r30, 2\n\t"
        "dec %[words]\n\t"
        "brne 1b\n\t"
        "clr r1\n\t"
        : "+x"(bytes), "+z"(z), [words] "+r"(words)
        : [spmcsr] "I"(_SFR_IO_ADDR(SPMCSR)), [fill] "r"((uint8_t)_BV(SPMEN))
        : "r0", "memory");
    sei();
    erasePageOrWrite(address, _BV(PGWRT));
    address += SPM_PAGESIZE;
  }
  /* The application area stays unreadable after a write until this. */
  spm(0, _BV(RWWSRE) | _BV(SPMEN));
  /* Read back: a locked application section (boot lock bits BLB0 in mode 2 or 3) or a cell that
     does not program leaves the flash unlike the frame although SPM ran. */
  uint16_t z = start;
  for (const uint8_t* ram = frame; ram != bytes;) {
    uint8_t byte;
    __asm__ volatile("lpm %0, Z+" : "=r"(byte), "+z"(z));
    if (byte != *ram++)
      return 0;
  }
  return 1;
}
