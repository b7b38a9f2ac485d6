#pragma once

// The program: checks the command line, loads the HEX file, runs the flashing sequence.
// Returns the exit status.
int runBusflash(int argc, char** argv);
