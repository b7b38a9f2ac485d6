/*
 * Both functions turn device names away first, then read the attributes, and open the path only
 * after that. The full name goes into one static buffer, so calls from several threads must not
 * overlap.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>

#include "unreadable_file.h"

namespace {

char fullPath[32768];  // the longest path the system takes

// Names in the device namespace (COM3, \\.\COM12, NUL, CON) are no files, and opening a COM
// port can pulse its modem lines and reset a board; asking for the full name opens nothing.
bool isDeviceName(const char* path) {
  const DWORD n = GetFullPathNameA(path, sizeof fullPath, fullPath, nullptr);
  // On success n excludes the terminator, but for a buffer too small it is the size needed; n <
  // sizeof fullPath therefore accepts only a complete name, and 0 means failure.
  return n > 0 && n < sizeof fullPath && std::strncmp(fullPath, "\\\\.\\", 4) == 0;
}

}  // namespace

const char* whyUnreadable(const char* path) {
  if (isDeviceName(path))
    return nullptr;  // the loader names it
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME)
      return "no such file";
    return error == ERROR_ACCESS_DENIED ? "permission denied" : nullptr;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return "is a folder, not a HEX file";
  // Sharing only reads makes this open fail while another program has the file open for writing,
  // which is reported as in use.
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION)
      return "is in use by another program";
    return error == ERROR_ACCESS_DENIED ? "permission denied" : nullptr;
  }
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return disk ? "a read failed before its end" : nullptr;
}

bool looksLikeHexFile(const char* path) {
  if (isDeviceName(path))
    return false;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  // Write sharing is allowed here, unlike in whyUnreadable, so a file open for writing elsewhere
  // can still be checked if its writer shares reading.
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  unsigned char start[4] = {};
  DWORD n = 0;
  // The type is tested first because ReadFile on a pipe could wait for data.
  const bool read =
      GetFileType(file) == FILE_TYPE_DISK && ReadFile(file, start, sizeof start, &n, nullptr) != 0;
  CloseHandle(file);
  if (!read)
    return false;
  const unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
  if (n == 4 && std::memcmp(start, kByteOrderMark, 3) == 0)
    return start[3] == ':';
  // An empty file reads successfully with n = 0, so n is tested before start[0].
  return n > 0 && start[0] == ':';
}
