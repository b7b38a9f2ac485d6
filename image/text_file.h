#pragma once

#include <cstddef>
#include <cstdio>

// Reading a text file on this platform.

// Opens the file for reading as bytes; nullptr when it cannot be opened or is a device, and then
// *device tells which. A terminal (a serial port given where the file belongs) would be read as
// if it were the file, waiting for ever on an idle line; /dev/zero or /dev/urandom never end.
std::FILE* openTextFile(const char* path, bool* device);

// Whether a line break of CR LF reads as one LF, as a text-mode read on this platform delivers
// it (the file itself is read in binary: see text_file_win32.cpp).
bool textJoinsCrLf();
