#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus_config.h"
#include "mcu_config.h"
#include "message_reader.h"

// No reply delay of its own for any kind: each answers after the common delay.
constexpr std::array<int, kMessageKinds> kCommonReplyDelays = [] {
  std::array<int, kMessageKinds> delays{};
  delays.fill(-1);
  return delays;
}();

struct SimOptions {
  BusConfig bus;
  std::uint32_t delayMs = 2;         // from a message's last byte to its reply
  std::string verifyPath;            // a HEX file every device must hold at the end
  std::string timingPath;            // CSV of every message received
  std::string summaryPath;           // one JSON line: what the simulator saw and checked
  std::string linkPath;              // a symbolic link to the terminal, for a stable port name
  std::vector<std::string> command;  // run with {port} replaced; empty: serve until stopped
  // Faults of the line and the process rather than of the devices.
  std::array<int, kMessageKinds> replyDelayMs = kCommonReplyDelays;  // by kind; -1: delayMs
  std::optional<MessageKind> unplugOn;  // the line goes away when this message arrives
  int killSignal = 0;                   // sent to the command after the reply to killAfterPage
  int killAfterPage = -1;
  std::optional<std::uint32_t> randomSeed;  // every reply replaced by random bytes
  std::size_t junkAtStart = 0;              // bytes pending on the line before the command
  bool checkSettings = true;                // the command must put the terminal's settings back
  McuConfig mcu;  // with a firmware, simulated MCUs answer instead of the model
  bool help = false;
  bool protocolTiming = false;

  // More of the line: answers too many or unasked, and what carries them to the flasher.
  std::array<int, kMessageKinds> extraAckMs = kCommonReplyDelays;  // by kind; -1: none
  std::uint32_t babbleMs = 0;  // a byte of noise this often until the entry sequence; 0: none
  std::uint32_t adapterLatencyMs = 0;  // answers delivered as a USB adapter would; 0: at once
};
