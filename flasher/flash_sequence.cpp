#include "flash_sequence.h"

#include <cstdint>
#include <cstdio>

#include "bootloader_protocol.h"
#include "census.h"
#include "messages.h"
#include "pause.h"
#include "process.h"
#include "protocol_timing.h"
#include "reply_window.h"
#include "serial_port.h"
#include "stopwatch.h"

namespace {

std::uint8_t replyBuffer[kReplyBufferSize];  // reused for every reply, never cleared

SerialPort port;
const char* portShown = "";  // the port's name as given, for the notes on standard error
Stopwatch sinceMessage;      // from the end of the last message written

RunFacts freshFacts() {
  RunFacts fresh;
  for (int& page : fresh.pages)
    page = -1;
  return fresh;
}

RunFacts facts = freshFacts();

void showCount(int count) {
  showFormatted("Device count = %d\n", count);
}

// What came of one exchange with the devices.
struct Exchange {
  int writeStatus;  // kSerialOk, or the status of the tested write that failed
  int length;       // the reply's length, or a negative read status
  int acks;         // acknowledgement bytes in the reply

  bool failed() const { return writeStatus != kSerialOk || length <= 0; }
};

// What a step's window waits for: with --fast, it may end once all the answers are in.
struct Awaited {
  int expected;                                 // 0: wait out the window
  int ack;                                      // the byte that counts as one; -1: any byte
  std::uint32_t surplusGuardMs = kFastGuardMs;  // the guard once more than expected are in
};

// With --fast a window ends once the expected devices have answered, the entry's on any byte a
// device (and a longer reply waits for the rest); the run's last step keeps its pause and full
// window, since no window follows it to catch a late or extra answer.
Awaited awaited(const Step& step, const RunOptions& options) {
  if (!options.fast || nextStep(step) == nullptr)
    return Awaited{0, kAck};
  if (step.answers == Answers::kAnyByte)
    return Awaited{options.expect, -1, kFastEntrySurplusGuardMs};
  return Awaited{options.expect, kAck};
}

// The one exchange of a step: its message, its pause, its reply window; a reply is echoed. A
// window that may end early takes its pause in: a byte that comes during the pause is counted in
// the window anyway, so the read starts at once, and the window lasts at most pause + window.
Exchange exchange(const Step& step, const WireMessage& message, Awaited answers) {
  std::uint32_t pause = step.pauseMs;
  std::uint32_t windowMs = step.windowMs;
  if (answers.expected > 0) {
    windowMs += pause;
    pause = 0;
  }
  for (std::uint32_t i = 0; i < message.partCount; ++i) {
    const WritePart& part = message.parts[i];
    const int status =
        part.count == 1 ? port.putByte(part.bytes[0]) : port.putBlock(part.bytes, part.count);
    if (part.tested && status != kSerialOk)
      return Exchange{status, 0, 0};
  }
  sinceMessage.restart();
  if (pause > 0)
    pauseMs(pause);
  const int n = answers.expected > 0
                    ? collectAnswers(port, replyBuffer, kReplyBufferSize, windowMs,
                                     EarlyEnd{static_cast<std::uint32_t>(answers.expected),
                                              answers.ack, kFastGuardMs, answers.surplusGuardMs})
                    : port.collect(replyBuffer, kReplyBufferSize, windowMs);
  const int acks = n > 0 ? echoReply(replyBuffer, static_cast<std::size_t>(n), kAck) : 0;
  return Exchange{kSerialOk, n, acks};
}

Exchange exchange(const Step& step, const RunOptions& options) {
  return exchange(step, commandMessage(step.lead), awaited(step, options));
}

// The device went away under the run (an adapter unplugged, a board reset): nothing sent now
// reaches a device, so the run ends at once, in whichever phase, as a failed read of that phase
// ends, whether a read or a write found it. The note says what happened.
int portGone(const char* lastLine) {
  showLine(lastLine);
  std::fprintf(stderr, "busflash: %s went away: the device was unplugged or reset\n", portShown);
  return kSerialReadFailed;
}

// How a failed exchange ends the run. Silence is a failure too: a run the devices never
// answered has not programmed them.
int failure(const Exchange& e) {
  if (port.wentAway())
    return portGone("Could not count devices!");
  if (e.writeStatus != kSerialOk) {
    showLine("Error while writing data");
    return e.writeStatus;
  }
  showLine("Could not count devices!");
  return e.length == 0 ? kNoReply : e.length;
}

// The recovery's rows, for devices that did not answer the entry sequence: each the lead byte
// as often as its length says, no write tested, then its pause.
void recover() {
  showLine("Could not enter bootloader, try reset...");
  for (const Step* step = &recoveryStep(); step != &firstStep(); step = nextStep(*step)) {
    for (std::uint32_t i = 0; i < step->length; ++i)
      port.putByte(step->lead);
    pauseMs(step->pauseMs);
  }
}

// Drain, then the entry sequence, at most twice. A failed write or the last attempt's reply
// that is not 1 to 64 bytes comes back as a failed exchange; so does any step after which the
// port went away, with no reset sent into the void.
Exchange enterBootloader(const RunOptions& options) {
  const Step& entryStep = firstStep();
  const Exchange gone{kSerialOk, kSerialReadFailed, 0};
  for (int attempt = 1;; ++attempt) {
    facts.entryAttempts = attempt;
    drainLine(port, replyBuffer, kReplyBufferSize, kDrainWindowMs,
              options.fast ? kFastDrainQuietMs : 0);
    if (port.wentAway())
      return gone;
    Exchange entry = exchange(entryStep, entryMessage(options.entry), awaited(entryStep, options));
    if (port.wentAway())
      return gone;
    if (entry.writeStatus != kSerialOk || (entry.length >= 1 && entry.length <= kMaxEntryReply))
      return entry;
    recover();
    if (port.wentAway())
      return gone;
    if (attempt == kEntryAttempts) {
      showLine("Could not enter bootloader!");
      entry.length = entry.length == 0 ? kNoReply : entry.length;
      return entry;
    }
  }
}

constexpr int kGoOn = -1000;  // a step that did not end the run

// The count request. One byte a device answers the entry sequence, but the count is taken from
// the count request's answer: a device that missed that request is never programmed, and without
// --expect nothing else would show it. Only a reply of nothing but acknowledgements counts
// devices: a bootloader may answer with a banner.
int count(const Step& step, const Exchange& entry, const RunOptions& options) {
  const Exchange count = exchange(step, options);
  if (count.failed())
    return failure(count);
  const int deviceCount = count.acks;
  facts.deviceCount = deviceCount;
  showCount(deviceCount);
  if (options.expect == 0 && deviceCount > 0 && entry.acks == entry.length &&
      entry.length > deviceCount)
    std::fprintf(stderr,
                 "busflash: %d answers to the entry sequence, %d device%s counted: a device may "
                 "have missed the count request; --expect %d makes this an error\n",
                 entry.length, deviceCount, deviceCount == 1 ? "" : "s", entry.length);
  if (options.expect > 0 && deviceCount != options.expect) {
    showFormatted("Expected %d device%s, counted %d\n", options.expect,
                  options.expect == 1 ? "" : "s", deviceCount);
    return kUnexpectedCount;
  }
  // A reply without one acknowledgement means no device is listening: every page would then
  // "match" a count of zero and the run would end in success with nothing programmed.
  if (deviceCount == 0)
    return failure(Exchange{kSerialOk, 0, 0});
  return kGoOn;
}

int censusFailure(const CensusStep& census) {
  return failure(Exchange{census.writeStatus, census.readStatus, 0});
}

// Every page in address order, as often as the row says; a page that fewer or more devices
// acknowledged is an error, and the next page follows all the same.
int pages(const Step& step, const FirmwareImage& image, const RunOptions& options) {
  markPagesStarted();
  for (std::uint32_t page = 0; page < step.times; ++page) {
    const std::uint32_t address = page * kPageSize;
    const PageFrame frame = makePageFrame(image, address);
    const Exchange answered = exchange(step, frame.message(), awaited(step, options));
    if (answered.failed())
      return failure(answered);
    facts.pages[page] = answered.acks;
    showFormatted("Address 0x%04x written, devices ok = %d \n", static_cast<unsigned>(address),
                  answered.acks);
    markPageWritten(address);
    facts.errors += answered.acks != facts.deviceCount ? 1 : 0;  // at most one a page
  }
  return kGoOn;
}

// The finish command's count is one more check against the first.
int finish(const Step& step, const RunOptions& options) {
  const Exchange finish = exchange(step, options);
  if (finish.failed())
    return failure(finish);
  facts.finalCount = finish.acks;
  showCount(finish.acks);
  facts.errors += finish.acks != facts.deviceCount ? 1 : 0;
  return kGoOn;
}

// One step of the run after the entry, by its row; kGoOn when the run goes on.
int take(const Step& step, const Exchange& entry, const FirmwareImage& image,
         const RunOptions& options) {
  switch (step.kind) {
    case MessageKind::kCount:
      return count(step, entry, options);
    case MessageKind::kCensus: {
      const CensusStep census = takeCensus(port, facts.deviceCount, options, facts.census);
      if (census.writeStatus != kSerialOk || census.readStatus != kSerialOk)
        return censusFailure(census);
      return census.refused ? kCensusRefused : kGoOn;
    }
    case MessageKind::kPage:
      return pages(step, image, options);
    case MessageKind::kLastCensus: {
      const CensusStep census =
          takeLastCensus(port, options, sinceMessage.elapsedMs(), facts.census);
      if (census.writeStatus != kSerialOk || census.readStatus != kSerialOk)
        return censusFailure(census);
      facts.errors += census.errors;  // one more check, as the final count
      return kGoOn;
    }
    case MessageKind::kFinish:
      return finish(step, options);
    case MessageKind::kEntry:
    case MessageKind::kFlood:
    case MessageKind::kReset:
      break;  // the entry and its recovery come before the walk
  }
  return kGoOn;
}

}  // namespace

const RunFacts& lastRunFacts() {
  return facts;
}

int runFlashSequence(const char* portName, const FirmwareImage& image, const RunOptions& options) {
  facts = freshFacts();
  portShown = portName;
  closePortOnSignal(port);
  noteOnSignal(formatInterruption);
  markBeforePages();
  const int opened = port.open(portName, kBaudRate);
  if (opened != kSerialOk) {
    showLine("Error while opening port. Permission problem ?");
    if (openRefusal()[0] != '\0')  // on standard error: standard output keeps its texts
      std::fprintf(stderr, "busflash: %s\n", openRefusal());
    return opened;
  }
  showLine("Serial port opened successfully !");
  if (openNote()[0] != '\0')
    std::fprintf(stderr, "busflash: %s\n", openNote());

  const Exchange entry = enterBootloader(options);
  if (port.wentAway())
    return portGone("Could not enter bootloader!");
  if (entry.writeStatus != kSerialOk)
    return failure(entry);
  if (entry.length < 1 || entry.length > kMaxEntryReply)
    return entry.length;
  facts.entryAnswers = entry.length;
  showLine("Bootloader entered.");

  for (const Step* step = followingStep(firstStep(), options.census); step != nullptr;
       step = followingStep(*step, options.census)) {
    if (const int ended = take(*step, entry, image, options); ended != kGoOn)
      return ended;
  }
  port.close();
  markRunOver();

  if (facts.errors == 0) {
    showLine("No errors. Bye.");
    return 0;
  }
  showFormatted("%d ERRORS OCCURED! TRY AGAIN...\n", facts.errors);
  return facts.errors;
}
