// The serial port on Windows, through the communications functions of the Win32 API.

#include <cstdio>
#include <cstring>

#include "serial_port.h"

namespace {

char refusal[4352];  // why the last open refused the device; empty when it did not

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
    if (error == ERROR_FILE_NOT_FOUND)
      return kSerialNoDevice;
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
      std::snprintf(refusal, sizeof refusal, "%s is in use by another program", name);
    return kSerialOpenFailed;
  }

  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb))
    return kSerialNoSettings;
  settingsOf = handle;
  foundState = dcb;
  foundTimeoutsRead = GetCommTimeouts(handle, &foundTimeouts) != 0;
  // Flow control, modem lines and special characters stay as the device reported them.
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!SetCommState(handle, &dcb))
    return kSerialBadSettings;
  // A driver may take the record and keep another speed: read back what the device runs at.
  DCB applied;
  std::memset(&applied, 0, sizeof applied);
  applied.DCBlength = sizeof applied;
  if (!GetCommState(handle, &applied))
    return kSerialNoSettings;
  if (applied.BaudRate != baud) {
    std::snprintf(refusal, sizeof refusal, "%s did not take %lu baud (its driver set %lu baud)",
                  name, static_cast<unsigned long>(baud),
                  static_cast<unsigned long>(applied.BaudRate));
    return kSerialOpenFailed;
  }

  timeouts = SerialTimeouts{0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
  if (!SetCommTimeouts(handle, &timeouts))
    return kSerialBadTimeouts;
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
