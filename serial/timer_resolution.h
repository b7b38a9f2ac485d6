#pragma once

// Asks the system for 1 ms timer resolution, which the pauses and the 20 ms reply windows
// need; where the timers already have it, this does nothing. Lasts until the process ends.
void requestFineTimers();
