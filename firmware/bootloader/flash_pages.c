#include "flash_pages.h"

#include <avr/boot.h>
#include <avr/interrupt.h>

#include "memory_map.h"

void flashWritePage(uint16_t address, const uint8_t* bytes) {
  /* An interrupt inside the timed SPM sequences would void them; the flasher sends nothing
     until this page is answered, so nothing is lost meanwhile. */
  cli();
  for (uint8_t n = 0; n < MAP_SPM_PAGES_PER_PAGE; ++n) {
    boot_page_erase(address);
    boot_spm_busy_wait();
    for (uint8_t i = 0; i < SPM_PAGESIZE; i += 2)
      boot_page_fill(address + i, (uint16_t)(bytes[i] | (bytes[i + 1] << 8)));
    boot_page_write(address);
    boot_spm_busy_wait();
    address += SPM_PAGESIZE;
    bytes += SPM_PAGESIZE;
  }
  /* The application area stays unreadable after a write until this. */
  boot_rww_enable();
  sei();
}
