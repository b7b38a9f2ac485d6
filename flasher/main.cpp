#include "entry_point.h"

int main(int argc, char** argv) {
  return runBusflash(argc, argv);
}
