#include "census.h"

#include <cstdio>

#include "pause.h"
#include "protocol_timing.h"
#include "stopwatch.h"

namespace {

// The census's own: its answers are four bytes a device, more than the reply buffer holds.
std::uint8_t answers[kCensusBufferSize];

void say(const char* text) {
  std::fprintf(stderr, "busflash: %s\n", text);
}

// Gathers the answers to a census request until its window has passed or, with expected above
// 0, until that many bytes are in: no guard follows them, since the census's slots are known to
// end. Returns the count gathered, or a failed read's status.
int gather(SerialPort& port, std::uint32_t expected) {
  Stopwatch stopwatch;
  stopwatch.restart();
  std::uint32_t n = 0;
  while (n < kCensusBufferSize && (expected == 0 || n < expected)) {
    const std::uint32_t elapsed = stopwatch.elapsedMs();
    if (elapsed > kCensusWindowMs)
      break;
    if (elapsed == kCensusWindowMs) {  // the window passes when the stopwatch shows more
      pauseUs(stopwatch.microsecondsToNextMs());
      continue;
    }
    const int status = port.getByte(answers + n, kCensusWindowMs - elapsed);
    if (status < 0)
      return status;
    n += status == kSerialOk ? 1 : 0;
  }
  return static_cast<int>(n);
}

// Sends a census request and gathers its answers into answers.
CensusStep ask(SerialPort& port, std::uint8_t request, std::uint32_t expected, int& gathered) {
  CensusStep step;
  step.writeStatus = port.putByte(request);
  if (step.writeStatus != kSerialOk)
    return step;
  gathered = gather(port, expected);
  if (gathered < 0)
    step.readStatus = gathered;
  return step;
}

// "two devices answer as index 0 (an erased index reads as 0): ..."
void sayCollision(int index) {
  char text[160];
  std::snprintf(text, sizeof text,
                "two devices answer as index %d%s: give each device its own index", index,
                index == 0 ? " (an erased index reads as 0)" : "");
  say(text);
}

void sayGarbled(int bytes) {
  char text[128];
  std::snprintf(text, sizeof text,
                "%d byte%s of the census %s no device's answer (answers that overlap, or noise)",
                bytes, bytes == 1 ? "" : "s", bytes == 1 ? "is" : "are");
  say(text);
}

// What one census's answers hold, four bytes at a time in the order of their slots: each
// answer's index and value (-1 where answers merged), and bytes that are no answer at all.
struct Answer {
  int index;
  int value;
};
struct Heard {
  Answer answers[kCensusBufferSize / kCensusAnswerSize];
  int count = 0;
  int garbledBytes = 0;
};

Heard read(int gathered) {
  Heard heard;
  int at = 0;
  while (at < gathered) {
    const int index = censusIndex(answers[at]);
    if (index < 0 || gathered - at < static_cast<int>(kCensusAnswerSize)) {
      ++heard.garbledBytes;  // look for the next answer's first byte
      ++at;
      continue;
    }
    heard.answers[heard.count++] = Answer{index, censusValue(answers + at)};
    at += static_cast<int>(kCensusAnswerSize);
  }
  return heard;
}

// "0-2, 5, 7-63": the indexes that answered the census request.
void sayIndexes(const CensusFacts& facts, int count) {
  char text[320];
  int length = std::snprintf(text, sizeof text, "census: %d device%s, index%s ", count,
                             count == 1 ? "" : "s", count == 1 ? "" : "es");
  const char* separator = "";
  for (int index = 0; index < kMaxDevices; ++index) {
    if (!facts.indexes[index].first)
      continue;
    int last = index;
    while (last + 1 < kMaxDevices && facts.indexes[last + 1].first)
      ++last;
    length +=
        last == index
            ? std::snprintf(text + length, sizeof text - length, "%s%d", separator, index)
            : std::snprintf(text + length, sizeof text - length, "%s%d-%d", separator, index, last);
    separator = ", ";
    index = last;
  }
  say(text);
}

}  // namespace

CensusStep takeCensus(SerialPort& port, int deviceCount, const RunOptions& options,
                      CensusFacts& facts) {
  facts.asked = true;
  int gathered = 0;
  const std::uint32_t expected = options.fast ? deviceCount * kCensusAnswerSize : 0;
  CensusStep step = ask(port, kCensusRequest, expected, gathered);
  if (step.writeStatus != kSerialOk || step.readStatus != kSerialOk)
    return step;
  const Heard heard = read(gathered);
  facts.answers = heard.count;
  facts.garbledBytes = heard.garbledBytes;
  bool fit = heard.garbledBytes == 0;
  for (int k = 0; k < heard.count; ++k) {
    CensusIndex& at = facts.indexes[heard.answers[k].index];
    if (at.first || heard.answers[k].value < 0) {
      if (!at.collision)
        sayCollision(heard.answers[k].index);
      at.collision = true;
      at.tag = -1;
      fit = false;
    } else {
      at.tag = heard.answers[k].value;
    }
    at.first = true;
  }
  if (heard.garbledBytes > 0)
    sayGarbled(heard.garbledBytes);
  char text[192];
  if (heard.count == 0) {
    say("no device answers the census request: their bootloader takes no census (run without "
        "--census)");
    fit = false;
  } else if (options.expect > 0 && heard.count != options.expect) {
    std::snprintf(text, sizeof text, "the census finds %d device%s, --expect %d", heard.count,
                  heard.count == 1 ? "" : "s", options.expect);
    say(text);
    fit = false;
  } else if (heard.count != deviceCount) {
    std::snprintf(text, sizeof text, "%d device%s answer%s the census, %d %s counted%s",
                  heard.count, heard.count == 1 ? "" : "s", heard.count == 1 ? "s" : "",
                  deviceCount, deviceCount == 1 ? "was" : "were",
                  heard.count < deviceCount ? ": one missed its request, or takes no census" : "");
    say(text);
    fit = false;
  }
  if (fit) {
    sayIndexes(facts, heard.count);
    return step;
  }
  say("the census refuses the line: no page sent");
  facts.refused = true;
  step.refused = true;
  return step;
}

CensusStep takeLastCensus(SerialPort& port, const RunOptions& options, std::uint32_t quietMs,
                          CensusFacts& facts) {
  if (options.fast && quietMs < kCensusQuietMs)
    pauseMs(kCensusQuietMs - quietMs);
  int gathered = 0;
  const std::uint32_t expected = options.fast ? facts.answers * kCensusAnswerSize : 0;
  CensusStep step = ask(port, kLastCensusRequest, expected, gathered);
  if (step.writeStatus != kSerialOk || step.readStatus != kSerialOk)
    return step;
  const Heard heard = read(gathered);
  facts.lastAnswers = heard.count;
  facts.garbledBytes += heard.garbledBytes;
  int faults = heard.garbledBytes > 0 ? 1 : 0;
  for (CensusIndex& at : facts.indexes)
    if (at.first)
      at.last = 0;
  char text[128];
  for (int k = 0; k < heard.count; ++k) {
    const Answer& answer = heard.answers[k];
    CensusIndex& at = facts.indexes[answer.index];
    if (!at.first) {
      std::snprintf(text, sizeof text, "index %d answers the last census, not the first",
                    answer.index);
      say(text);
      ++faults;
      continue;
    }
    if (at.last == 1 || answer.value < 0) {
      if (!at.collision)
        sayCollision(answer.index);
      at.collision = true;
      at.notProved = -1;
      at.last = 1;
      ++faults;
      continue;
    }
    at.last = 1;
    if (answer.value == kAllProved)
      continue;
    // A value that is no page's high byte is read as the first page: nothing proved.
    const bool page = answer.value % (kPageSize >> 8) == 0 && answer.value < kAllProved;
    at.notProved = page ? answer.value << 8 : 0;
  }
  for (int index = 0; index < kMaxDevices; ++index) {
    const CensusIndex& at = facts.indexes[index];
    if (at.first && at.last == 0) {
      std::snprintf(text, sizeof text, "index %d no longer answers", index);
      say(text);
      ++faults;
    } else if (at.notProved >= 0) {
      std::snprintf(text, sizeof text, "device %d: page 0x%04x not proved", index,
                    static_cast<unsigned>(at.notProved));
      say(text);
      ++faults;
    }
  }
  if (heard.garbledBytes > 0)
    sayGarbled(heard.garbledBytes);
  if (faults == 0)
    say("census: every device proved every page");
  step.errors = faults > 0 ? 1 : 0;
  return step;
}
