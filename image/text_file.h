#pragma once

#include <cstddef>
#include <cstdio>

// Takes a piece that fgets read from a file opened in binary mode and gives it the line break
// the platform's text files have. Returns the piece's new length. May read one more byte.
std::size_t textLineBreak(char* piece, std::size_t length, std::size_t capacity, std::FILE* file);
