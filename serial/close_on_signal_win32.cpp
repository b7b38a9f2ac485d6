#include "close_on_signal.h"

// Ctrl-C ends a console process and the system closes its handles, the port's with them.
void closePortOnSignal(SerialPort&) {}
