/* The census (docs/protocol.md): each device's tag, kept in EEPROM beside its index, and its
   answers to the census request and the last census request. */
#pragma once

#include <stdint.h>

/* The tag in EEPROM bytes 1 and 2; where there is none, a new one made from power-up SRAM and
   kept there from then on. Before interrupts are enabled. */
void censusStart(void);
extern uint16_t censusTag;

/* The answer in this device's census slot: its index, and value with its complement. */
void censusAnswer(uint8_t index, uint16_t value);
