#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "firmware_image.h"
#include "wire_bytes.h"

// The protocol model's devices: how many, the entry sequence they listen for, and the faults
// they show. Replies are the same for every run unless a fault below changes them.
struct BusFaults {
  int entrySilentAttempts = 0;  // the first entry attempts of a run that get no reply
  int entryReplyBytes = -1;     // length of every entry reply; -1: one acknowledgement per device
  std::string entryBanner;      // each device's answer to the entry sequence; empty: an ack
  std::vector<std::pair<int, int>> naks;  // (device from 1, page index) not acknowledged
  int silentFromPage = -1;                // page index from which no reply comes at all
  int finalCount = -1;                    // acknowledgements in the finish reply; -1: all devices
  bool countNoAck = false;                // the count reply holds no acknowledgement
  std::uint8_t ack = kAck;                // the byte the devices acknowledge with
  std::vector<std::uint8_t> noise;        // appended to every reply the devices send
  int unplugAfterPage = -1;               // page index after whose reply the line goes away
  int floodPage = -1;                     // page index answered with floodBytes acknowledgements
  int floodBytes = 0;
};

struct BusConfig {
  int devices = 3;
  std::array<std::uint8_t, 4> entry{};
  BusFaults faults;
  // Each device's index and census tag (for the MCUs, EEPROM bytes 0 and 1-2); empty: indexes
  // 0 ... devices - 1, and a tag of each device's own (the MCUs' bootloader makes one).
  std::vector<int> indexes;
  std::vector<int> tags;
};

// The tag a device of the protocol model has unless --tags says otherwise: its own on every line,
// since 389 is odd and so a multiple of it modulo 1024 repeats only after 1024 devices.
constexpr int modelTag(int device) {
  return (device * 389 + 113) % kTagLimit;
}

// What one of the protocol model's devices holds.
struct DeviceState {
  std::array<std::uint8_t, kImageSize> flash;
  int pagesWritten;
  int index = 0;
  int tag = 0;
  int firstNotProved = 0;  // the first page of the run it did not write; kPageCount: none
};
