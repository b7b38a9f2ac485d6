#pragma once

#include <cstddef>
#include <cstdint>

// The run's lines on standard output, each flushed at once. The last one shown is kept for the
// run report.
void showLine(const char* text);  // the text and a line break
// A whole line, its line break included; at most 127 characters.
void showFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The last line shown, without its line break; empty before any.
const char* lastLineShown();

// Where the run stands, for the note a signal that ends it leaves on standard error: before any
// page frame went out, once the first went out, after the page at an address was acknowledged,
// and once the run is over (no note).
void markBeforePages();
void markPagesStarted();
void markPageWritten(std::uint32_t address);
void markRunOver();
// That note, "busflash: interrupted ..." and a line break, in at most size bytes; returns its
// length. Safe in a signal handler: it reads one atomic and copies bytes.
std::size_t formatInterruption(char* buffer, std::size_t size);
