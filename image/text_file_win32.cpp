#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include "text_file.h"

// Binary, so every platform reads the same bytes: in text mode Windows ends the file at a
// Ctrl-Z byte (0x1A) and would silently drop every record after it.
std::FILE* openTextFile(const char* path, bool* device) {
  *device = false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr)
    return nullptr;
  // A console, a COM port or NUL: a character device, never a HEX file.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (GetFileType(handle) == FILE_TYPE_CHAR) {
    *device = true;
    std::fclose(file);
    return nullptr;
  }
  return file;
}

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
