#include "line_break.h"

// A Windows text file's line break is CR LF, which a text-mode read delivers as one LF. The file
// is read in binary (so a Ctrl-Z byte cannot end it), so the pair is joined here, as text mode
// would: before the buffer's limit, which text mode applies to the joined line.
std::size_t textLineBreak(char* piece, std::size_t length, std::size_t capacity, std::FILE* file) {
  if (length >= 2 && piece[length - 2] == '\r' && piece[length - 1] == '\n') {
    piece[length - 2] = '\n';
    piece[length - 1] = '\0';
    return length - 1;
  }
  // The buffer filled with a CR as its last character: the LF may follow.
  if (length == capacity - 1 && piece[length - 1] == '\r') {
    const int next = std::fgetc(file);
    if (next == '\n')
      piece[length - 1] = '\n';
    else if (next != EOF)
      std::ungetc(next, file);
  }
  return length;
}
