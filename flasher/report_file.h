#pragma once

#include <cstddef>

// The --report file, one per run, on this platform.

// Opens the report for appending, creating it when the path does not exist yet. Refuses, without
// opening or waiting on it, anything but a regular file (a device, a FIFO, a socket, a
// directory), and the HEX file or the port themselves: a line of JSON must never reach the
// devices' line or the firmware. False with reportRefusal() set when refused.
bool openReport(const char* path, const char* hexFile, const char* port);

// Why the last openReport refused, in words for the user.
const char* reportRefusal();

// Appends one whole line in a single write (repeated only for a part the system did not take),
// under an exclusive lock of the file, so that runs sharing one report never interleave.
bool appendReportLine(const char* line, std::size_t length);

// Removes the report when this run made it and it holds no line yet (a run ended before its
// line, by a signal or a failed write), so that no empty file is left behind. Async-signal-safe.
void dropUnwrittenReport();

// As dropUnwrittenReport, then closes the file. False when the file could not be closed
// cleanly; nothing to do when none is open.
bool closeReport();
