#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

using SerialHandle = HANDLE;
using SerialTimeouts = COMMTIMEOUTS;

inline const SerialHandle kNoHandle = INVALID_HANDLE_VALUE;
