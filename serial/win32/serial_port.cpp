// The serial port on Windows, through the communications functions of the Win32 API.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "serial_port.h"

namespace {

char refusal[4352];  // why the last open refused the device; empty when it did not

// "NAME: " and the reason, as the notes on a file read.
__attribute__((format(printf, 2, 3))) void explain(const char* name, const char* format, ...) {
  const int head = std::snprintf(refusal, sizeof refusal, "%s: ", name);
  if (head < 0 || static_cast<std::size_t>(head) >= sizeof refusal)
    return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(refusal + head, sizeof refusal - static_cast<std::size_t>(head), format, args);
  va_end(args);
}

// The system's own words for an error, on one line.
const char* systemMessage(DWORD error) {
  static char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  while (n > 0 &&
         (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' '))
    text[--n] = '\0';
  if (n == 0)
    std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(error));
  return text;
}

// Why CreateFileA refused the name, in words the user can act on.
void refuseOpen(const char* name, DWORD error) {
  const DWORD attributes = GetFileAttributesA(name);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    explain(name, "no such serial port (busflash --list shows the ports)");
  else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    explain(name, "is a folder, not a serial port");
  else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
    std::snprintf(refusal, sizeof refusal, "%s is in use by another program", name);
  else
    explain(name, "cannot be opened: %s", systemMessage(error));
}

// A handle that opened but is no communications device.
void refuseNoCommState(const char* name, HANDLE handle) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      explain(name, "is not a serial port (a file)");
      break;
    case FILE_TYPE_PIPE:
      explain(name, "is not a serial port (a pipe)");
      break;
    case FILE_TYPE_CHAR:
      explain(name, "is not a serial port (a device that is not one)");
      break;
    default:
      explain(name, "is not a serial port: %s", systemMessage(GetLastError()));
      break;
  }
}

// What open found on the device, which close puts back, so that the next program finds it as
// this one did. The program holds one port at a time.
HANDLE settingsOf = nullptr;  // the handle they were read from
DCB foundState;
COMMTIMEOUTS foundTimeouts;
bool foundTimeoutsRead = false;

HANDLE goneFrom = nullptr;  // the handle whose device went away, once a call said so

// The errors the drivers give for a device that is no longer there: a USB adapter unplugged
// (access denied from usbser and most vendors' drivers, "does not recognize the command" from
// others), or its device removed under the handle.
bool isGone(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND ||
         error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_DEVICE_REMOVED ||
         error == ERROR_FILE_NOT_FOUND;
}

int failedOn(SerialPort& port, int status) {
  if (isGone(GetLastError()))
    goneFrom = port.handle;
  return status;
}

// The limit bounds the whole read: the interval timeout and the multiplier stay 0, so the
// driver returns once the limit passes, with what it has; a limit of 0 makes every read timeout
// 0, which the driver takes as no limit at all. No other program can take the bytes meanwhile:
// the device is opened without sharing.
int readWithin(SerialPort& port, std::uint8_t* dest, std::uint32_t count, std::uint32_t limitMs) {
  port.timeouts.ReadTotalTimeoutConstant = limitMs;
  if (!SetCommTimeouts(port.handle, &port.timeouts))
    return failedOn(port, kSerialLimitFailed);
  DWORD got = 0;
  if (!ReadFile(port.handle, dest, count, &got, nullptr))
    return failedOn(port, kSerialReadFailed);
  return got == count ? kSerialOk : kSerialNothing;
}

// One WriteFile call; with the write timeouts of open it waits until the device took the bytes.
int writeOnce(SerialPort& port, const void* bytes, std::uint32_t count) {
  DWORD written = 0;
  if (!WriteFile(port.handle, bytes, count, &written, nullptr))
    return failedOn(port, kSerialWriteFailed);
  return kSerialOk;
}

}  // namespace

SerialPort::~SerialPort() {
  if (handle != kNoHandle)
    close();
}

const char* openRefusal() {
  return refusal;
}

// Windows has no other holders to look for: the device is opened without sharing.
const char* openNote() {
  return "";
}

bool SerialPort::wentAway() const {
  return handle != kNoHandle && handle == goneFrom;
}

int SerialPort::open(const char* name, std::uint32_t baud) {
  if (handle != kNoHandle)
    close();
  refusal[0] = '\0';
  // No sharing: a device another program holds cannot be opened.
  handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == kNoHandle) {
    const DWORD error = GetLastError();
    refuseOpen(name, error);
    return error == ERROR_FILE_NOT_FOUND ? kSerialNoDevice : kSerialOpenFailed;
  }

  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) {
    refuseNoCommState(name, handle);
    return kSerialNoSettings;
  }
  settingsOf = handle;
  foundState = dcb;
  foundTimeoutsRead = GetCommTimeouts(handle, &foundTimeouts) != 0;
  // Flow control, modem lines and special characters stay as the device reported them.
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!SetCommState(handle, &dcb)) {
    explain(name, "did not take %lu baud 8N1: %s", static_cast<unsigned long>(baud),
            systemMessage(GetLastError()));
    return kSerialBadSettings;
  }
  // A driver may take the record and keep another speed: read back what the device runs at.
  DCB applied;
  std::memset(&applied, 0, sizeof applied);
  applied.DCBlength = sizeof applied;
  if (!GetCommState(handle, &applied)) {
    explain(name, "its settings cannot be read back: %s", systemMessage(GetLastError()));
    return kSerialNoSettings;
  }
  if (applied.BaudRate != baud) {
    std::snprintf(refusal, sizeof refusal, "%s did not take %lu baud (its driver set %lu baud)",
                  name, static_cast<unsigned long>(baud),
                  static_cast<unsigned long>(applied.BaudRate));
    return kSerialOpenFailed;
  }

  timeouts = SerialTimeouts{0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
  if (!SetCommTimeouts(handle, &timeouts)) {
    explain(name, "did not take its timeouts: %s", systemMessage(GetLastError()));
    return kSerialBadTimeouts;
  }
  return kSerialOk;
}

int SerialPort::close() {
  if (handle == kNoHandle)
    return 0;
  const HANDLE held = handle;
  handle = kNoHandle;
  goneFrom = nullptr;
  if (settingsOf == held) {
    SetCommState(held, &foundState);
    if (foundTimeoutsRead)
      SetCommTimeouts(held, &foundTimeouts);
    settingsOf = nullptr;
  }
  return CloseHandle(held) ? 1 : 0;
}

int SerialPort::putByte(std::uint8_t byte) {
  return writeOnce(*this, &byte, 1);
}

int SerialPort::putText(const char* text) {
  return writeOnce(*this, text, static_cast<std::uint32_t>(std::strlen(text)));
}

int SerialPort::putBlock(const std::uint8_t* bytes, std::uint32_t count) {
  return writeOnce(*this, bytes, count);
}

int SerialPort::getByte(std::uint8_t* dest, std::uint32_t limitMs) {
  return readWithin(*this, dest, 1, limitMs);
}

int SerialPort::getBlock(std::uint8_t* dest, std::uint32_t count, std::uint32_t limitMs) {
  return readWithin(*this, dest, count, limitMs);
}
