#include "entry_point.h"

#include <cstdio>
#include <ctime>

#include "command_line.h"
#include "flash_sequence.h"
#include "hex_notes.h"
#include "intel_hex.h"
#include "messages.h"
#include "port_list.h"
#include "process.h"
#include "report_file.h"
#include "run_report.h"
#include "stopwatch.h"
#include "unreadable_file.h"

namespace {

constexpr int kUsageError = 2;   // not 0: a calling script must not take it for success
constexpr int kOutputLost = -8;  // standard output (or the report) could not be written

char reportLine[kReportLineSize];

void printUsage(const char* program) {
  std::printf("usage: %s <port> <hex-filename>\n", program);
}

// Lost output is a failure too: a calling script must not take the silence for success. A run
// that failed keeps its own status.
int checkOutput(int status) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
    return status;
  std::fputs("busflash: standard output could not be written\n", stderr);
  return status == 0 ? kOutputLost : status;
}

// Why the HEX file could not be read, on standard error; standard output keeps its one line. A
// port argument that is a HEX file itself means the two arguments came the wrong way round.
void explainUnreadable(const CommandLine& line) {
  if (!hexFacts().device)
    if (const char* why = whyUnreadable(line.hexFile))
      std::fprintf(stderr, "busflash: %s: %s\n", line.hexFile, why);
  if (looksLikeHexFile(line.port))
    std::fprintf(stderr,
                 "busflash: the arguments look swapped: %s is a HEX file; the port comes first "
                 "(busflash <port> <hex-filename>)\n",
                 line.port);
}

// Loads the file and flashes it; *loaded tells whether the image holds the file.
int flash(const CommandLine& line, bool* loaded) {
  std::printf("1: %s | %s\n", line.port, line.hexFile);
  std::fflush(stdout);
  const int status = loadIntelHex(line.hexFile);
  *loaded = status == kHexLoaded;
  if (!*loaded) {
    showHexRefusal(line.hexFile, hexFacts());
    explainUnreadable(line);
  }
  // What the file holds that is not sent, on standard error; --strict refuses it as unreadable.
  if (!*loaded || !showHexNotes(line.hexFile, hexFacts(), line.options.strict)) {
    showLine("Could not read hex-file.");
    return kHexUnreadable;
  }
  std::fflush(stdout);
  requestFineTimers();
  return runFlashSequence(line.port, firmwareImage(), line.options);
}

// The port is standard output or error itself (busflash PORT FILE > PORT): every line would go
// down the devices' line, and 'n', 'p' and 'r' are command bytes. Refused as a port that cannot
// be opened, with the reason on whichever stream is not the port, or nowhere.
int refuseOwnOutput(const char* port, int onPort) {
  const char* kWhy = "busflash: %s is busflash's own terminal (%s)\n";
  if ((onPort & kPortIsStandardError) == 0) {
    std::fprintf(stderr, kWhy, port, "its standard output");
  } else if ((onPort & kPortIsStandardOutput) == 0) {
    std::printf(kWhy, port, "its standard error");
    std::fflush(stdout);
  }
  return kSerialOpenFailed;
}

int run(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "busflash";
  const CommandLine line = parseCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::Action::kHelp:
      printHelp(program);
      return checkOutput(0);
    case CommandLine::Action::kVersion:
      std::puts("busflash " BUSFLASH_VERSION);
      return checkOutput(0);
    case CommandLine::Action::kList:
      listSerialPorts();
      return checkOutput(0);
    case CommandLine::Action::kUsage:
      printUsage(program);
      return checkOutput(kUsageError);
    case CommandLine::Action::kBadOption:
      std::fprintf(stderr, "busflash: %s\n", line.problem);
      return kUsageError;
    case CommandLine::Action::kRun:
      break;
  }

  if (const int onPort = outputStreamsOnPort(line.port); onPort != 0)
    return refuseOwnOutput(line.port, onPort);
  // Opened before the HEX file is read or the port touched: a report that cannot be kept, or
  // that names the file, the port or anything but a regular file, is known at once.
  const bool reporting = line.options.reportPath != nullptr;
  if (reporting && !openReport(line.options.reportPath, line.hexFile, line.port)) {
    std::fprintf(stderr, "busflash: %s\n", reportRefusal());
    return kUsageError;
  }
  // A run that a signal ends writes no line: a report it made stays only with another's line.
  if (reporting)
    callOnEndingSignal(dropUnwrittenReport);
  const std::time_t started = std::time(nullptr);
  Stopwatch stopwatch;
  stopwatch.restart();
  bool loaded = false;
  int status = checkOutput(flash(line, &loaded));
  if (reporting) {
    const RunReport facts{started,
                          stopwatch.elapsedMs(),
                          line.port,
                          line.hexFile,
                          loaded ? &firmwareImage() : nullptr,
                          loaded ? &hexFacts() : nullptr,
                          &line.options,
                          &lastRunFacts(),
                          status,
                          lastLineShown()};
    const bool written = appendReportLine(reportLine, formatRunReport(facts, reportLine));
    if (!closeReport() || !written) {
      std::fprintf(stderr, "busflash: the report %s could not be written\n",
                   line.options.reportPath);
      status = status == 0 ? kOutputLost : status;
    }
  }
  return status;
}

}  // namespace

int runBusflash(int argc, char** argv) {
  // Before anything is opened: a closed standard output would hand its number to the port.
  keepStandardStreamsOpen();
  keepRunningWhenOutputFails();
  return run(argc, argv);
}
