/* The RS-485 transceiver's transmit enable: asserted only while this device answers, so that
   every other device can drive the shared pair. The pin and its polarity are chosen at build
   time (BUSFLASH_RS485_TXEN in CMake); without one, these do nothing. */
#pragma once

#include <avr/io.h>

#if defined(RS485_TXEN_PORT)
#define RS485_CONCAT(a, b) a##b
#define RS485_REG(prefix, letter) RS485_CONCAT(prefix, letter)
#define RS485_DDR RS485_REG(DDR, RS485_TXEN_PORT)
#define RS485_OUT RS485_REG(PORT, RS485_TXEN_PORT)

static inline void rs485Assert(void) {
  if (RS485_TXEN_ACTIVE_HIGH)
    RS485_OUT |= _BV(RS485_TXEN_BIT);
  else
    RS485_OUT &= (uint8_t)~_BV(RS485_TXEN_BIT);
}

static inline void rs485Release(void) {
  if (RS485_TXEN_ACTIVE_HIGH)
    RS485_OUT &= (uint8_t)~_BV(RS485_TXEN_BIT);
  else
    RS485_OUT |= _BV(RS485_TXEN_BIT);
}

/* Released first, then driven, so the pin never asserts while it becomes an output. */
static inline void rs485Start(void) {
  rs485Release();
  RS485_DDR |= _BV(RS485_TXEN_BIT);
}

/* Back to an input without pull-up, as at reset, before the application starts. */
static inline void rs485Stop(void) {
  RS485_DDR &= (uint8_t)~_BV(RS485_TXEN_BIT);
  RS485_OUT &= (uint8_t)~_BV(RS485_TXEN_BIT);
}
#else
static inline void rs485Assert(void) {}
static inline void rs485Release(void) {}
static inline void rs485Start(void) {}
static inline void rs485Stop(void) {}
#endif
