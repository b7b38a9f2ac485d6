#pragma once

#include <cstddef>
#include <cstdint>

// Writes all count bytes to fd, waiting while a non-blocking descriptor is full and going on
// after signals. False when a write failed (errno tells why).
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t count);
