#pragma once

#include <string>

#include "device_bus.h"

// Reads an Intel HEX file into a 16 KiB image (0xFF where it sets nothing), independently of
// the flasher's loader so the two can check each other. Data records with 16-bit addresses
// inside the image are taken; other record types are passed over; the end-of-file record
// ends the file. A line that is not a well-formed record with a right checksum is an error.
bool readHexFile(const std::string& path, DeviceFlash& image, std::string& error);
