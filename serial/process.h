#pragma once

#include <cstddef>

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

// What a signal that closePortOnSignal catches writes on standard error once the port is closed:
// note fills the buffer and returns its length. It runs in the signal's handler (on Windows, on
// the console's control thread), so it may only read atomics and fill the buffer. nullptr: none.
using SignalNote = std::size_t (*)(char* buffer, std::size_t size);
void noteOnSignal(SignalNote note);

// Makes every such signal also call cleanup once the port is closed, before the process ends by
// it; cleanup must be async-signal-safe. One cleanup at a time; nullptr takes it away.
void callOnEndingSignal(void (*cleanup)());

// Makes a write to a closed pipe or past the file-size limit fail (EPIPE, EFBIG) instead of ending
// the process by a signal: `busflash PORT FILE | head -1` or a report under `ulimit -f` then
// loses output, which the run reports, and the devices are still programmed to the end. Where
// such a write raises no signal, this does nothing.
void keepRunningWhenOutputFails();

// Which of standard output and standard error are terminals on the port's own device, found
// without opening the port: kPortIsStandardOutput and kPortIsStandardError as bits, 0 for
// neither. Where the port cannot be one of them, always 0.
constexpr int kPortIsStandardOutput = 1;
constexpr int kPortIsStandardError = 2;
int outputStreamsOnPort(const char* portName);

// Opens the null device on any of standard input, output and error that is closed, so that no
// file the run opens (the HEX file, the port) takes their number and receives the tool's text.
// Where a file cannot take those numbers, this does nothing.
void keepStandardStreamsOpen();
