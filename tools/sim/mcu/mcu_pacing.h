#pragma once

#include <chrono>

// How the MCUs' time moves: with the wall clock (busflash-sim on a terminal, through McuPacer), or
// with a virtual line's clock. Either way their caller runs them up to a time on the line.
enum class McuPacing { kRealTime, kVirtual };

// The wall clock that paces the MCUs on real time and measures how closely they keep to it.
using McuClock = std::chrono::steady_clock;
