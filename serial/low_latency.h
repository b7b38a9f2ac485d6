#pragma once

// Asks the driver to hand over received bytes at once (USB adapters otherwise hold them for up
// to 16 ms). True when the flag was off and is now set, so close must clear it again.
bool requestLowLatency(int fd);
void restoreLatency(int fd);
