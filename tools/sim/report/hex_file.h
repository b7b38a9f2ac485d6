#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "message_reader.h"

// Reads an Intel HEX file into a 16 KiB image (0xFF where it sets nothing) with srecord's reader,
// independently of the flasher's loader so the two can check each other. Every record type is
// followed: extended segment and linear addresses move the data records, and only the bytes that
// land inside 0x0000-0x3FFF are in the image. Lines that are not records are passed over; a bad
// checksum, a malformed record or a file without data is an error.
bool readHexFile(const std::string& path, DeviceFlash& image, std::string& error);

// Every data byte of an Intel HEX file at its absolute address, in the file's order, read with
// the same reader and refusing the same faults: the whole of a bootloader's file, wherever it lies.
bool readHexBytes(const std::string& path,
                  const std::function<void(std::uint32_t address, std::uint8_t value)>& byte,
                  std::string& error);
