/* The entry sequence, with the rest of the line's bytes, stands in bus_wire.h. */
#pragma once

#include "bus_wire.h"
