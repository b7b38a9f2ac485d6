#include "census.h"

#include <avr/io.h>

#include "bus_wire.h"
#include "line.h"
#include "memory_map.h"

uint16_t censusTag;

/* SRAM holds a pattern of its own on each chip at power-up: the noise a new tag is made from.
   Not cleared at start. */
static uint8_t noise[8] __attribute__((section(".noinit")));

static uint8_t tagByte(uint8_t address) {
  EEAR = address;
  EECR = _BV(EERE);
  return EEDR;
}

/* With interrupts off: EEMPE and EEPE must be set within four cycles. */
static void keepTagByte(uint8_t address, uint8_t value) {
  while (EECR & _BV(EEPE)) {
  }
  EEAR = address;
  EEDR = value;
  EECR = _BV(EEMPE);
  EECR |= _BV(EEPE);
}

MAP_BOOT_CODE void censusStart(void) {
  uint16_t tag =
      (uint16_t)(tagByte(MAP_TAG_EEPROM_ADDRESS) | tagByte(MAP_TAG_EEPROM_ADDRESS + 1) << 8);
  if (tag >= BUSFLASH_TAG_LIMIT) {
    for (const uint8_t* n = noise; n != noise + sizeof noise; ++n)
      tag = (uint16_t)(tag * 5 + *n);
    tag &= BUSFLASH_TAG_LIMIT - 1;
    keepTagByte(MAP_TAG_EEPROM_ADDRESS, (uint8_t)tag);
    keepTagByte(MAP_TAG_EEPROM_ADDRESS + 1, (uint8_t)(tag >> 8));
  }
  censusTag = tag;
}

MAP_BOOT_CODE void censusAnswer(uint8_t index, uint16_t value) {
  static uint8_t answer[BUSFLASH_CENSUS_ANSWER_SIZE];
  answer[0] = (uint8_t)(BUSFLASH_CENSUS_BIT | index);
  const uint8_t low = (uint8_t)BUSFLASH_CENSUS_LOW(value);
  answer[1] = low;
  answer[2] = (uint8_t)BUSFLASH_CENSUS_MIRROR(low);
  answer[3] = (uint8_t)BUSFLASH_CENSUS_HIGH(value);
  lineAnswerCensus(index, answer);
}
