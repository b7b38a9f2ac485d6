#pragma once

// Prints the serial ports the system knows, one per line.
void listSerialPorts();
