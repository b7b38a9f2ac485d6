#include "flash_sequence.h"

#include <cstdint>
#include <cstdio>

#include "bootloader_protocol.h"
#include "pause.h"
#include "process.h"
#include "serial_port.h"

namespace {

// The timing of a run. A window lasts until its stopwatch shows more than its length.
constexpr std::uint32_t kBaudRate = 1000000;    // 8 data bits, no parity, one stop bit
constexpr std::uint32_t kDrainWindowMs = 300;   // discard all that is pending before entry
constexpr std::uint32_t kEntryPauseMs = 200;    // after the entry sequence
constexpr std::uint32_t kEntryWindowMs = 300;   // reply to the entry sequence
constexpr std::uint32_t kResetPauseMs = 200;    // after the finish flood
constexpr std::uint32_t kRestartPauseMs = 400;  // after the reset bytes
constexpr std::uint32_t kCountPauseMs = 20;     // after the count request
constexpr std::uint32_t kCountWindowMs = 100;   // reply to the count request
constexpr std::uint32_t kPageWindowMs = 100;    // reply to each page frame, right after it
constexpr std::uint32_t kFinishPauseMs = 20;    // after the finish command
constexpr std::uint32_t kFinishWindowMs = 20;   // reply to the finish command

constexpr int kEntryAttempts = 2;
constexpr int kMaxEntryReply = 64;  // a longer reply is noise, not a bootloader

constexpr std::uint32_t kReplyBufferSize = 128;
std::uint8_t replyBuffer[kReplyBufferSize];  // reused for every reply, never cleared

SerialPort port;

void printLine(const char* text) {
  std::puts(text);
  std::fflush(stdout);
}

int writeFailed(int status) {
  printLine("Error while writing data");
  return status;
}

// Silence is a failure too: a run the devices never answered has not programmed them.
int replyMissing(int status) {
  std::fputs("Could not count devices!\n", stdout);
  std::fflush(stdout);
  return status == 0 ? kNoReply : status;
}

void printCount(int count) {
  std::printf("Device count = %d\n", count);
  std::fflush(stdout);
}

// One entry attempt: drain, entry sequence, pause, reply. Returns the reply's length or a
// negative read status; *writeStatus tells whether the tested write of the sequence worked.
int attemptEntry(int* writeStatus) {
  port.drain(replyBuffer, kReplyBufferSize, kDrainWindowMs);
  port.putByte(kEntrySequence[0]);
  port.putByte(kEntrySequence[1]);
  port.putByte(kEntrySequence[2]);
  *writeStatus = port.putByte(kEntrySequence[3]);
  if (*writeStatus != kSerialOk)
    return 0;
  pauseMs(kEntryPauseMs);
  const int n = port.collect(replyBuffer, kReplyBufferSize, kEntryWindowMs);
  if (n > 0)
    echoReply(replyBuffer, static_cast<std::size_t>(n), kAck);
  return n;
}

// Finish flood and reset bytes, for devices that did not answer the entry sequence.
void resetDevices() {
  printLine("Could not enter bootloader, try reset...");
  for (std::size_t i = 0; i < kFinishFloodCount; ++i)
    port.putByte(kFinishCommand);
  pauseMs(kResetPauseMs);
  for (std::size_t i = 0; i < kResetByteCount; ++i)
    port.putByte(kResetByte);
  pauseMs(kRestartPauseMs);
}

}  // namespace

int runFlashSequence(const char* portName, const FirmwareImage& image) {
  closePortOnSignal(port);
  const int opened = port.open(portName, kBaudRate);
  if (opened != kSerialOk) {
    printLine("Error while opening port. Permission problem ?");
    if (openRefusal()[0] != '\0')  // on standard error: standard output keeps its texts
      std::fprintf(stderr, "busflash: %s\n", openRefusal());
    return opened;
  }
  printLine("Serial port opened successfully !");

  int n = 0;
  for (int attempt = 1;; ++attempt) {
    int writeStatus = kSerialOk;
    n = attemptEntry(&writeStatus);
    if (writeStatus != kSerialOk)
      return writeFailed(writeStatus);
    if (n >= 1 && n <= kMaxEntryReply)
      break;
    resetDevices();
    if (attempt == kEntryAttempts) {
      printLine("Could not enter bootloader!");
      return n == 0 ? kNoReply : n;
    }
  }

  printLine("Bootloader entered.");
  int status = port.putByte(kCountRequest);
  if (status != kSerialOk)
    return writeFailed(status);
  pauseMs(kCountPauseMs);
  n = port.collect(replyBuffer, kReplyBufferSize, kCountWindowMs);
  if (n <= 0)
    return replyMissing(n);
  const int deviceCount = echoReply(replyBuffer, static_cast<std::size_t>(n), kAck);
  printCount(deviceCount);
  // A reply without one acknowledgement means no device is listening: every page would then
  // "match" a count of zero and the run would end in success with nothing programmed.
  if (deviceCount == 0)
    return replyMissing(0);

  std::uint8_t errors = 0;  // at most one per page and one for the final count
  for (std::uint32_t address = 0; address < kProgrammedEnd; address += kPageSize) {
    const PageHeader header = makePageHeader(address);
    status = port.putBlock(header.bytes, kPageHeaderSize);
    if (status != kSerialOk)
      return writeFailed(status);
    status = port.putBlock(image.bytes + address, kPageSize);
    if (status != kSerialOk)
      return writeFailed(status);
    status = port.putByte(pageChecksum(image, address));
    if (status != kSerialOk)
      return writeFailed(status);
    n = port.collect(replyBuffer, kReplyBufferSize, kPageWindowMs);
    if (n <= 0)
      return replyMissing(n);
    const int ok = echoReply(replyBuffer, static_cast<std::size_t>(n), kAck);
    std::printf("Address 0x%04x written, devices ok = %d \n", static_cast<unsigned>(address), ok);
    std::fflush(stdout);
    if (ok != deviceCount)
      ++errors;
  }

  status = port.putByte(kFinishCommand);
  if (status != kSerialOk)
    return writeFailed(status);
  pauseMs(kFinishPauseMs);
  n = port.collect(replyBuffer, kReplyBufferSize, kFinishWindowMs);
  if (n <= 0)
    return replyMissing(n);
  const int finalCount = echoReply(replyBuffer, static_cast<std::size_t>(n), kAck);
  printCount(finalCount);
  if (finalCount != deviceCount)
    ++errors;
  port.close();

  if (errors == 0) {
    printLine("No errors. Bye.");
    return 0;
  }
  std::printf("%d ERRORS OCCURED! TRY AGAIN...\n", errors);
  std::fflush(stdout);
  return errors;
}
