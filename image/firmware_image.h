#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kImageSize = 0x4000;  // bytes of device flash, addresses 0x0000-0x3FFF
constexpr std::uint8_t kErasedByte = 0xFF;  // what flash reads where nothing was written

// The flat image sent to the devices: byte A is the byte for device address A.
struct FirmwareImage {
  std::uint8_t bytes[kImageSize];
};
