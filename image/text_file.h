#pragma once

#include <cstddef>
#include <cstdio>

// Reading a text file on this platform.

// Opens the file for reading as bytes; nullptr when it cannot be opened or is a device, and then
// *device tells which. A terminal (a serial port given where the file belongs) would be read as
// if it were the file, waiting for ever on an idle line; /dev/zero or /dev/urandom never end.
std::FILE* openTextFile(const char* path, bool* device);

// Takes a piece that fgets read from a file opened in binary mode and gives it the line break
// the platform's text files have. Returns the piece's new length. May read one more byte.
std::size_t textLineBreak(char* piece, std::size_t length, std::size_t capacity, std::FILE* file);
