#pragma once

#include "serial_port.h"

// The process-level bits the flasher needs around the port, one file per platform.

// Asks the system for 1 ms timer resolution, which the pauses and the 20 ms reply windows
// need; where the timers already have it, this does nothing. Lasts until the process ends.
void requestFineTimers();

// Makes every signal that would end the process close the port first, so that its exclusive
// hold on the device ends and its settings are put back, even while another program keeps the
// line open. The process still ends by the signal. Where the system releases the device of a
// process that ends, this does nothing.
void closePortOnSignal(SerialPort& port);

// Opens the null device on any of standard input, output and error that is closed, so that no
// file the run opens (the HEX file, the port) takes their number and receives the tool's text.
// Where a file cannot take those numbers, this does nothing.
void keepStandardStreamsOpen();
