#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "report_file.h"

namespace {

constexpr std::size_t kPathSize = 32768;   // the longest path the system takes
constexpr std::size_t kReasonSize = 4352;  // a path and a sentence about it

HANDLE report = INVALID_HANDLE_VALUE;
char refusal[kReasonSize];
char fullPath[kPathSize];
char madePath[kPathSize];  // the report this run made, until a line is in it; empty otherwise
bool lineWritten = false;

bool refuse(const char* path, const char* why) {
  std::snprintf(refusal, sizeof refusal, "the report %s %s", path, why);
  return false;
}

// Names in the device namespace (COM3, \\.\COM12, NUL, CON, a named pipe) are no files; asking
// for the full name opens nothing.
bool isDeviceName(const char* path) {
  const DWORD n = GetFullPathNameA(path, sizeof fullPath, fullPath, nullptr);
  return n > 0 && n < sizeof fullPath && std::strncmp(fullPath, "\\\\.\\", 4) == 0;
}

bool identify(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileInformationByHandle(file, info) != 0;
}

// Whether path names the same file on disk as the open report; a device name is never opened.
bool isSameFile(const char* path, const BY_HANDLE_FILE_INFORMATION& mine) {
  if (path == nullptr || isDeviceName(path))
    return false;
  const HANDLE other = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool same =
      identify(other, &info) && info.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
      info.nFileIndexHigh == mine.nFileIndexHigh && info.nFileIndexLow == mine.nFileIndexLow;
  CloseHandle(other);
  return same;
}

const char* describeError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "In use by another program";
    default:
      return "cannot be opened";
  }
}

bool refuseOpened(HANDLE file, const char* path, const char* why) {
  CloseHandle(file);
  return refuse(path, why);
}

}  // namespace

bool openReport(const char* path, const char* hexFile, const char* port) {
  refusal[0] = '\0';
  const DWORD attributes = GetFileAttributesA(path);
  if (isDeviceName(path) ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
    return refuse(path, "is not a regular file");
  const HANDLE file =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool made = file != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
  if (file == INVALID_HANDLE_VALUE) {
    std::snprintf(refusal, sizeof refusal, "cannot open the report %s: %s", path,
                  describeError(GetLastError()));
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !identify(file, &info))
    return refuseOpened(file, path, "is not a regular file");
  if (isSameFile(hexFile, info))
    return refuseOpened(file, path, "is the HEX file");
  if (isSameFile(port, info))
    return refuseOpened(file, path, "is the port");
  report = file;
  lineWritten = false;
  std::snprintf(madePath, sizeof madePath, "%s", made ? path : "");
  return true;
}

const char* reportRefusal() {
  return refusal;
}

bool appendReportLine(const char* line, std::size_t length) {
  if (report == INVALID_HANDLE_VALUE)
    return false;
  // The whole file's range: every run that shares the report takes the same lock, then appends
  // at the end as it stands then.
  OVERLAPPED whole{};
  if (!LockFileEx(report, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    return false;
  bool written = SetFilePointerEx(report, LARGE_INTEGER{}, nullptr, FILE_END) != 0;
  std::size_t done = 0;
  while (written && done < length) {
    const DWORD part = static_cast<DWORD>(length - done > MAXDWORD ? MAXDWORD : length - done);
    DWORD n = 0;
    written = WriteFile(report, line + done, part, &n, nullptr) != 0 && n > 0;
    done += n;
  }
  UnlockFileEx(report, 0, MAXDWORD, MAXDWORD, &whole);
  lineWritten = lineWritten || (written && done == length);
  return written && done == length;
}

// Another run that shares the report may have put its line in meanwhile: then it stays. The file
// is shared for deletion, so it goes once its handle is closed.
void dropUnwrittenReport() {
  LARGE_INTEGER size{};
  if (report != INVALID_HANDLE_VALUE && madePath[0] != '\0' && !lineWritten &&
      GetFileSizeEx(report, &size) && size.QuadPart == 0)
    DeleteFileA(madePath);
  madePath[0] = '\0';
}

bool closeReport() {
  if (report == INVALID_HANDLE_VALUE)
    return true;
  dropUnwrittenReport();
  const HANDLE file = report;
  report = INVALID_HANDLE_VALUE;
  return CloseHandle(file) != 0;
}
