#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim_options.h"

// busflash-sim's options, one rule each: the parser (sim_options.cpp) reads the command line
// and writes the usage text from this one table.

// Which engine an option is for: the protocol model's devices, the simulated MCUs (--firmware),
// or either. The parser refuses an option the engine of the run does not take.
enum class Engine { kModel, kMcus, kBoth };

struct OptionRule {
  using Setter = std::function<bool(SimOptions&, const std::string&)>;
  const char* name;
  const char* value;  // nullptr: a flag without a value
  Engine engine;
  std::string help;
  Setter set;
};

// Every option, in the order the usage text lists them.
const std::vector<OptionRule>& optionTable();

// Why the last setter refused its value, in words for the user, where it says more than "bad
// value for"; the parser clears it before each value.
std::string& valueRefusal();
