#include <windows.h>

#include "pause.h"

void pauseMs(std::uint32_t ms) {
  Sleep(ms);
}

// Sleep has millisecond granularity; a part of a millisecond rounds up to one.
void pauseUs(std::uint32_t us) {
  Sleep((us + 999) / 1000);
}
