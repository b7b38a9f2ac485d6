#pragma once

#include <cstdint>

// Sleeps the calling thread; the only way the flasher waits outside a read.
void pauseMs(std::uint32_t ms);
void pauseUs(std::uint32_t us);
