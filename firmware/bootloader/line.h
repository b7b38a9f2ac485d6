/* The bootloader's end of the shared line: bytes in through the receive interrupt, one answer
   out in this device's slot, and a clock for the entry deadline. */
#pragma once

#include <stdint.h>

#define LINE_DEADLINE_PASSED (-1)

/* The UART at 1,000,000 baud 8N1, its receive interrupt, and Timer1 counting 0.5 us ticks. */
void lineStart(void);

/* Everything back as at reset, so the application starts on a quiet chip. */
void lineStop(void);

/* From now on lineReceive gives up after this many Timer1 overflows of 32.768 ms each. */
void lineArmDeadline(uint8_t overflows);
void lineDisarmDeadline(void);

/* The next byte from the line, sleeping (idle mode) until one arrives; LINE_DEADLINE_PASSED when
   an armed deadline passes first. */
int16_t lineReceive(void);

/* Waits index slots of 20 us from now, sends byte and returns once its stop bit has left the
   UART (transmit complete), with the RS-485 driver released. */
void lineAnswer(uint8_t index, uint8_t byte);
