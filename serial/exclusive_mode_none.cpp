#include "exclusive_mode.h"

// Systems that cannot report the exclusive mode; there the lock alone keeps other ports off.
bool heldExclusively(int) {
  return false;
}
