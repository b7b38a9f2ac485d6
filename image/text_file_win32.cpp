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
// is read in binary (so a Ctrl-Z byte cannot end it), so the loader joins the pair, as text mode
// would: before the buffer's limit, which text mode applies to the joined line.
bool textJoinsCrLf() {
  return true;
}
