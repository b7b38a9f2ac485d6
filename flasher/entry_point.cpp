#include "entry_point.h"

#include <cstdio>
#include <cstring>

#include "flash_sequence.h"
#include "intel_hex.h"
#include "port_list.h"
#include "process.h"

namespace {

constexpr int kUsageError = 2;   // not 0: a calling script must not take it for success
constexpr int kOutputLost = -8;  // standard output could not be written

void printUsage(const char* program) {
  std::printf("usage: %s <port> <hex-filename>\n", program);
}

bool is(const char* arg, const char* option) {
  return std::strcmp(arg, option) == 0;
}

// Lost output is a failure too: a calling script must not take the silence for success. A run
// that failed keeps its own status.
int checkOutput(int status) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
    return status;
  std::fputs("busflash: standard output could not be written\n", stderr);
  return status == 0 ? kOutputLost : status;
}

int run(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "busflash";
  if (argc == 2 && (is(argv[1], "-h") || is(argv[1], "--help"))) {
    printUsage(program);
    return 0;
  }
  if (argc == 2 && is(argv[1], "--version")) {
    std::puts("busflash " BUSFLASH_VERSION);
    return 0;
  }
  if (argc == 2 && is(argv[1], "--list")) {
    listSerialPorts();
    return 0;
  }
  if (argc != 3) {
    printUsage(program);
    return kUsageError;
  }

  const char* portName = argv[1];
  const char* hexPath = argv[2];
  std::printf("1: %s | %s\n", portName, hexPath);
  std::fflush(stdout);
  const int loaded = loadIntelHex(hexPath);
  if (loaded != kHexLoaded) {
    std::fputs("Could not read hex-file.\n", stdout);
    return loaded;
  }
  std::fflush(stdout);
  requestFineTimers();
  return runFlashSequence(portName, firmwareImage());
}

}  // namespace

int runBusflash(int argc, char** argv) {
  // Before anything is opened: a closed standard output would hand its number to the port.
  keepStandardStreamsOpen();
  return checkOutput(run(argc, argv));
}
