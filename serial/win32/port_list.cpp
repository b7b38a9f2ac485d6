#include <cstdio>

#include "port_list.h"
#include "serial_native.h"

namespace {

constexpr unsigned kHighestComPort = 256;  // the highest number Windows gives a COM port
constexpr DWORD kTargetSize = 1024;        // room for the device a name stands for

}  // namespace

// Asks the system for each COM name in turn, so the list comes out in numeric order and no
// buffer has to hold every DOS device name of the machine. Names above COM9 open only in
// their \\.\ form, so they are printed in it.
void listSerialPorts() {
  static char target[kTargetSize];
  for (unsigned n = 1; n <= kHighestComPort; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%u", n);
    if (QueryDosDeviceA(name, target, kTargetSize) == 0)
      continue;
    std::printf(n <= 9 ? "%s\n" : "\\\\.\\%s\n", name);
  }
  std::fflush(stdout);
}
