#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "message_reader.h"

// What a device's flash holds against the HEX file it should hold, alike for the protocol
// model's devices and for simulated MCUs.

// The FNV-1a digest of a device's flash.
std::uint32_t flashDigest(const DeviceFlash& flash);

// The first address below the programmed end where flash differs from expected; the end when
// none does.
std::size_t firstDifference(const DeviceFlash& flash, const DeviceFlash& expected);

// "differs from NAME at 0x0123 (0x45, 0x67 expected)" for the first such address; empty when
// flash holds what expected holds below the programmed end.
std::string flashDifference(const DeviceFlash& flash, const DeviceFlash& expected,
                            const std::string& expectedName);
