#include "flash_sequence.h"

#include <cstdint>
#include <cstdio>

#include "bootloader_protocol.h"
#include "pause.h"
#include "process.h"
#include "protocol_timing.h"
#include "serial_port.h"

namespace {

std::uint8_t replyBuffer[kReplyBufferSize];  // reused for every reply, never cleared

SerialPort port;

void printLine(const char* text) {
  std::puts(text);
  std::fflush(stdout);
}

void printCount(int count) {
  std::printf("Device count = %d\n", count);
  std::fflush(stdout);
}

// What came of one exchange with the devices.
struct Exchange {
  int writeStatus;  // kSerialOk, or the status of the tested write that failed
  int length;       // the reply's length, or a negative read status
  int acks;         // acknowledgement bytes in the reply

  bool failed() const { return writeStatus != kSerialOk || length <= 0; }
};

// The one step of a run: the message, a pause, the reply window; a reply is echoed.
Exchange exchange(const WireMessage& message, std::uint32_t pause, std::uint32_t windowMs) {
  for (std::uint32_t i = 0; i < message.partCount; ++i) {
    const WritePart& part = message.parts[i];
    const int status =
        part.count == 1 ? port.putByte(part.bytes[0]) : port.putBlock(part.bytes, part.count);
    if (part.tested && status != kSerialOk)
      return Exchange{status, 0, 0};
  }
  if (pause > 0)
    pauseMs(pause);
  const int n = port.collect(replyBuffer, kReplyBufferSize, windowMs);
  const int acks = n > 0 ? echoReply(replyBuffer, static_cast<std::size_t>(n), kAck) : 0;
  return Exchange{kSerialOk, n, acks};
}

// How a failed exchange ends the run. Silence is a failure too: a run the devices never
// answered has not programmed them.
int failure(const Exchange& e) {
  if (e.writeStatus != kSerialOk) {
    printLine("Error while writing data");
    return e.writeStatus;
  }
  std::fputs("Could not count devices!\n", stdout);
  std::fflush(stdout);
  return e.length == 0 ? kNoReply : e.length;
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

// Drain, then the entry sequence, at most twice. A failed write or the last attempt's reply
// that is not 1 to 64 bytes comes back as a failed exchange.
Exchange enterBootloader() {
  for (int attempt = 1;; ++attempt) {
    port.drain(replyBuffer, kReplyBufferSize, kDrainWindowMs);
    Exchange entry = exchange(entryMessage(), kEntryPauseMs, kEntryWindowMs);
    if (entry.writeStatus != kSerialOk || (entry.length >= 1 && entry.length <= kMaxEntryReply))
      return entry;
    resetDevices();
    if (attempt == kEntryAttempts) {
      printLine("Could not enter bootloader!");
      entry.length = entry.length == 0 ? kNoReply : entry.length;
      return entry;
    }
  }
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

  const Exchange entry = enterBootloader();
  if (entry.writeStatus != kSerialOk)
    return failure(entry);
  if (entry.length < 1 || entry.length > kMaxEntryReply)
    return entry.length;
  printLine("Bootloader entered.");

  const Exchange count = exchange(commandMessage(kCountRequest), kCountPauseMs, kCountWindowMs);
  if (count.failed())
    return failure(count);
  const int deviceCount = count.acks;
  printCount(deviceCount);
  // A reply without one acknowledgement means no device is listening: every page would then
  // "match" a count of zero and the run would end in success with nothing programmed.
  if (deviceCount == 0)
    return failure(Exchange{kSerialOk, 0, 0});

  std::uint8_t errors = 0;  // at most one per page and one for the final count
  for (std::uint32_t address = 0; address < kProgrammedEnd; address += kPageSize) {
    const PageFrame frame = makePageFrame(image, address);
    const Exchange page = exchange(frame.message(), 0, kPageWindowMs);
    if (page.failed())
      return failure(page);
    std::printf("Address 0x%04x written, devices ok = %d \n", static_cast<unsigned>(address),
                page.acks);
    std::fflush(stdout);
    errors += page.acks != deviceCount ? 1 : 0;
  }

  const Exchange finish = exchange(commandMessage(kFinishCommand), kFinishPauseMs, kFinishWindowMs);
  if (finish.failed())
    return failure(finish);
  printCount(finish.acks);
  errors += finish.acks != deviceCount ? 1 : 0;
  port.close();

  if (errors == 0) {
    printLine("No errors. Bye.");
    return 0;
  }
  std::printf("%d ERRORS OCCURED! TRY AGAIN...\n", errors);
  std::fflush(stdout);
  return errors;
}
