#pragma once

// windows.h without the parts this code does not use, and without its min and max macros.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

using SerialHandle = HANDLE;
using SerialTimeouts = COMMTIMEOUTS;

// INVALID_HANDLE_VALUE is a cast, not a constant expression, so a variable holding it could be
// initialised after the static port that reads it. This stands for it without initialisation.
struct NoSerialHandle {
  operator HANDLE() const { return INVALID_HANDLE_VALUE; }
};
inline constexpr NoSerialHandle kNoHandle{};
