#pragma once

#include <string>

#include "message_reader.h"

// Reads an Intel HEX file into a 16 KiB image (0xFF where it sets nothing) with srecord's reader,
// independently of the flasher's loader so the two can check each other. Every record type is
// followed: extended segment and linear addresses move the data records, and only the bytes that
// land inside 0x0000-0x3FFF are in the image. Lines that are not records are passed over; a bad
// checksum, a malformed record or a file without data is an error.
bool readHexFile(const std::string& path, DeviceFlash& image, std::string& error);
