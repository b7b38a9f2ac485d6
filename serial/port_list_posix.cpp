#include "port_list.h"

// Filled in with the serial-port discovery of the platform.
void listSerialPorts() {}
