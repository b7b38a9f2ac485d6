#pragma once

// The run's lines on standard output, each flushed at once. The last one shown is kept for the
// run report.
void showLine(const char* text);  // the text and a line break
// A whole line, its line break included; at most 127 characters.
void showFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The last line shown, without its line break; empty before any.
const char* lastLineShown();
