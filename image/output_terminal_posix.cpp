#include <unistd.h>

#include "output_terminal.h"

bool standardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}
