#include "timer_resolution.h"

// POSIX sleeps and poll already wake to within well under a millisecond.
void requestFineTimers() {}
