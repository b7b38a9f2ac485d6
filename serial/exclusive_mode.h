#pragma once

// True when another open of the terminal has already put it in exclusive mode (TIOCEXCL).
// The system lets a privileged open through that mode, so open asks before taking the device.
bool heldExclusively(int fd);
