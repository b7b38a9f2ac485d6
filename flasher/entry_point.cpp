#include "entry_point.h"

#include <cstdio>
#include <cstring>

#include "flash_sequence.h"
#include "intel_hex.h"
#include "port_list.h"
#include "process.h"

namespace {

constexpr int kUsageError = 2;  // not 0: a calling script must not take it for success

void printUsage(const char* program) {
  std::printf("usage: %s <port> <hex-filename>\n", program);
}

bool is(const char* arg, const char* option) {
  return std::strcmp(arg, option) == 0;
}

}  // namespace

int runBusflash(int argc, char** argv) {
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
