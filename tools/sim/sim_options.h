#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_bus.h"
#include "mcu_config.h"

struct SimOptions {
  BusConfig bus;
  std::uint32_t delayMs = 2;         // from a message's last byte to its reply
  std::string verifyPath;            // a HEX file every device must hold at the end
  std::string timingPath;            // CSV of every message received
  std::string linkPath;              // a symbolic link to the terminal, for a stable port name
  std::vector<std::string> command;  // run with {port} replaced; empty: serve until stopped
  // Faults of the line and the process rather than of the devices.
  std::array<int, 6> replyDelayMs{-1, -1, -1, -1, -1, -1};  // by MessageKind; -1: delayMs
  std::optional<MessageKind> unplugOn;  // the line goes away when this message arrives
  int killSignal = 0;                   // sent to the command after the reply to killAfterPage
  int killAfterPage = -1;
  std::optional<std::uint32_t> randomSeed;  // every reply replaced by random bytes
  McuConfig mcu;            // with a firmware, simulated MCUs answer instead of the model
  std::string summaryPath;  // the MCUs' report as JSON
  bool help = false;
};

// Parses the command line (argv[0] excluded). On a mistake returns nothing and sets error.
std::optional<SimOptions> parseSimOptions(const std::vector<std::string>& args, std::string& error);

// The usage text, made from the same table the parser uses.
std::string simHelp();
