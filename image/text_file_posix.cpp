#include "line_break.h"

// A POSIX text file's line break is LF alone; a CR before it is a character of the line.
std::size_t textLineBreak(char*, std::size_t length, std::size_t, std::FILE*) {
  return length;
}
