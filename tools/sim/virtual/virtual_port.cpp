// The serial port, clock and pause of the in-process tests, linked in place of a platform's:
// every operation goes to the virtual line (virtual_line.h).

#include "pause.h"
#include "serial_port.h"
#include "stopwatch.h"
#include "virtual_carrier.h"

namespace {

constexpr int kVirtualDescriptor = 1000;  // marks the port open; no descriptor is used

bool gone = false;  // a read or write failed on a line that was unplugged

// As on a hung-up terminal: once the line end is unplugged, every read and write fails.
int checked(int status) {
  if (status < 0 && virtualCarrier != nullptr && virtualCarrier->unplugged())
    gone = true;
  return status;
}

}  // namespace

const char* openRefusal() {
  return "";
}

const char* openNote() {
  return "";
}

bool SerialPort::wentAway() const {
  return handle.fd >= 0 && gone;
}

SerialPort::~SerialPort() {
  if (handle.fd >= 0)
    close();
}

int SerialPort::open(const char* name, std::uint32_t) {
  if (handle.fd >= 0)
    close();
  const int status = virtualCarrier->open(name);
  gone = false;
  if (status == kSerialOk) {
    handle.fd = kVirtualDescriptor;
    timeouts = SerialTimeouts{0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
  }
  return status;
}

// A port the flasher left open closes at exit, when its line may be gone already.
int SerialPort::close() {
  if (handle.fd < 0)
    return 0;
  handle = kNoHandle;
  return virtualCarrier != nullptr ? virtualCarrier->close() : 1;
}

int SerialPort::putByte(std::uint8_t byte) {
  return checked(virtualCarrier->write(&byte, 1));
}

int SerialPort::putText(const char* text) {
  std::uint32_t count = 0;
  while (text[count] != '\0')
    ++count;
  return checked(virtualCarrier->write(reinterpret_cast<const std::uint8_t*>(text), count));
}

int SerialPort::putBlock(const std::uint8_t* bytes, std::uint32_t count) {
  return checked(virtualCarrier->write(bytes, count));
}

int SerialPort::getByte(std::uint8_t* dest, std::uint32_t limitMs) {
  timeouts.ReadTotalTimeoutConstant = limitMs;
  if (handle.fd < 0)
    return kSerialLimitFailed;
  return checked(virtualCarrier->read(dest, limitMs));
}

int SerialPort::getBlock(std::uint8_t* dest, std::uint32_t count, std::uint32_t limitMs) {
  timeouts.ReadTotalTimeoutConstant = limitMs;
  if (handle.fd < 0)
    return kSerialLimitFailed;
  const std::int64_t deadline = virtualCarrier->nowUs() + std::int64_t{limitMs} * 1000;
  for (std::uint32_t got = 0; got < count; ++got) {
    const std::int64_t left = (deadline - virtualCarrier->nowUs() + 999) / 1000;
    if (limitMs != 0 && left <= 0)
      return kSerialNothing;
    const int status =
        virtualCarrier->read(dest + got, limitMs == 0 ? 0 : static_cast<std::uint32_t>(left));
    if (status != kSerialOk)
      return checked(status);
  }
  return kSerialOk;
}

StopwatchReading readClock() {
  const std::int64_t us = virtualCarrier->nowUs();
  return {static_cast<std::int32_t>(us / 1000000), static_cast<std::int32_t>(us % 1000000)};
}

void pauseMs(std::uint32_t ms) {
  virtualCarrier->pause(std::int64_t{ms} * 1000);
}

void pauseUs(std::uint32_t us) {
  virtualCarrier->pause(us);
}
