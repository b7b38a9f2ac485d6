#include "sim_command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "mcus_of_line.h"
#include "option_table.h"

namespace {

// What the MCUs of the line must agree on, once every option is read.
bool checkMcuOptions(SimOptions& o, std::string& error) {
  const BusFaults& f = o.bus.faults;
  o.mcu.devices = o.bus.devices;
  o.mcu.silentFromPage = f.silentFromPage;
  o.mcu.indexes = o.bus.indexes;
  o.mcu.tags = o.bus.tags;
  std::vector<McuOfLine> mcus;
  if (!mcusOfLine(o.mcu, mcus, error))
    return false;
  for (const McuLineFault& fault : o.mcu.lineFaults) {
    if (fault.mcu > o.mcu.devices) {
      error = "a line fault names MCU " + std::to_string(fault.mcu) + " of " +
              std::to_string(o.mcu.devices);
      return false;
    }
  }
  for (int mcu : o.mcu.lockedApps) {
    if (mcu > o.mcu.devices) {
      error =
          "--lock-app names MCU " + std::to_string(mcu) + " of " + std::to_string(o.mcu.devices);
      return false;
    }
  }
  for (const McuConfig::StuckBit& stuck : o.mcu.stuckBits) {
    if (stuck.mcu > o.mcu.devices) {
      error =
          "--stuck names MCU " + std::to_string(stuck.mcu) + " of " + std::to_string(o.mcu.devices);
      return false;
    }
  }
  if (o.mcu.corruptDevice > o.mcu.devices) {
    error = "--corrupt names device " + std::to_string(o.mcu.corruptDevice) + " of " +
            std::to_string(o.mcu.devices);
    return false;
  }
  return true;
}

// What CLI11 would read otherwise: a flag given a value, or NAME= with nothing after it, which it
// would take the next argument for.
std::string formRefusal(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    for (const OptionRule& rule : optionTable()) {
      const std::string name = rule.name;
      if (rule.value == nullptr && arg.rfind(name + "=", 0) == 0)
        return name + " takes no value";
      if (rule.value != nullptr && arg == name + "=")
        return "bad value for " + name + ": ";
    }
  }
  return {};
}

// The refusal for what CLI11 could not parse: mostly a value missing at the end.
std::string parseRefusal(const std::vector<std::string>& args, const CLI::ParseError& failure) {
  for (const OptionRule& rule : optionTable())
    if (rule.value != nullptr && !args.empty() && args.back() == rule.name)
      return std::string(rule.name) + " needs a value (" + rule.value + ")";
  return failure.what();
}

}  // namespace

std::optional<SimOptions> parseSimOptions(const std::vector<std::string>& args,
                                          std::string& error) {
  SimOptions options;
  std::copy(std::begin(kEntrySequence), std::end(kEntrySequence), options.bus.entry.begin());
  // After --, the command and its arguments, whatever they look like.
  const auto dashes = std::find(args.begin(), args.end(), std::string("--"));
  const std::vector<std::string> given(args.begin(), dashes);

  CLI::App app;
  app.allow_extras();   // refused below, in the simulator's own words
  app.set_help_flag();  // --help is an option of the table
  std::map<const CLI::Option*, const OptionRule*> rules;
  for (const OptionRule& rule : optionTable()) {
    CLI::Option* option = rule.value == nullptr
                              ? app.add_flag(rule.name)->disable_flag_override()
                              : app.add_option(rule.name)
                                    ->type_name(rule.value)
                                    ->expected(1)
                                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    option->description(rule.help);
    option->group(rule.engine == Engine::kModel  ? "protocol model"
                  : rule.engine == Engine::kMcus ? "MCUs"
                                                 : "either");
    rules[option] = &rule;
  }
  if (error = formRefusal(given); !error.empty())
    return std::nullopt;
  std::vector<std::string> reversed(given.rbegin(), given.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& failure) {
    error = parseRefusal(given, failure);
    return std::nullopt;
  }
  if (const std::vector<std::string> unknown = app.remaining(); !unknown.empty()) {
    error = "unknown option " + unknown.front();
    return std::nullopt;
  }

  // In the order given: a later value of an option replaces an earlier one, and a repeatable
  // option collects them in order.
  std::map<const CLI::Option*, std::size_t> taken;
  const OptionRule* firstMcuOnly = nullptr;
  const OptionRule* firstModelOnly = nullptr;
  for (const CLI::Option* option : app.parse_order()) {
    const OptionRule& rule = *rules.at(option);
    const std::string value = rule.value == nullptr ? "" : option->results().at(taken[option]++);
    valueRefusal().clear();
    if (!rule.set(options, value)) {
      error = valueRefusal().empty() ? std::string("bad value for ") + rule.name + ": " + value
                                     : valueRefusal();
      return std::nullopt;
    }
    if (rule.engine == Engine::kMcus && firstMcuOnly == nullptr)
      firstMcuOnly = &rule;
    if (rule.engine == Engine::kModel && firstModelOnly == nullptr)
      firstModelOnly = &rule;
  }
  if (dashes != args.end()) {
    options.command.assign(dashes + 1, args.end());
    if (options.command.empty()) {
      error = "no command after --";
      return std::nullopt;
    }
  }

  const bool mcus = !options.mcu.firmwarePath.empty();
  if (!mcus && firstMcuOnly != nullptr) {
    error = std::string(firstMcuOnly->name) + " needs --firmware: only simulated MCUs take it";
    return std::nullopt;
  }
  // Real firmware answers for itself: the model's reply faults cannot apply to it.
  if (mcus && firstModelOnly != nullptr) {
    error =
        "with --firmware the MCUs answer for themselves: of the faults, only --silent-from-page, "
        "--unplug-on, --corrupt, --damage, --drop, --insert, --insert-after, --lock-app and "
        "--stuck apply";
    return std::nullopt;
  }
  for (const auto& [name, list] :
       {std::pair{"--indexes", &options.bus.indexes}, std::pair{"--tags", &options.bus.tags}}) {
    if (!list->empty() && static_cast<int>(list->size()) != options.bus.devices) {
      error = std::string(name) + " names " + std::to_string(list->size()) +
              " devices, --devices " + std::to_string(options.bus.devices);
      return std::nullopt;
    }
  }
  // The model's devices have a tag whatever --tags says; the MCUs' EEPROM holds what it says.
  if (!mcus)
    for (int tag : options.bus.tags)
      if (tag >= kTagLimit) {
        error = "--tags: a device of the protocol model has a tag from 0 to 1023";
        return std::nullopt;
      }
  if (mcus && !checkMcuOptions(options, error))
    return std::nullopt;
  for (const auto& [device, page] : options.bus.faults.naks) {
    if (device > options.bus.devices) {
      error = "--nak names device " + std::to_string(device) + " of " +
              std::to_string(options.bus.devices);
      return std::nullopt;
    }
  }
  return options;
}

std::string simHelp() {
  std::string text =
      "usage: busflash-sim [options] [-- command args...]\n"
      "Simulates devices running the serial bootloader on one pseudo-terminal. With a command,\n"
      "runs it with {port} replaced by the terminal's name and ends with its exit status (or 40\n"
      "when a protocol check or the verification failed, 41 when the summary or the timing file\n"
      "could not be written); without one, prints the terminal's name and serves until\n"
      "interrupted. Its own messages go to standard error.\n"
      "Numbers are decimal or 0x-hexadecimal; PAGE is a page index 0-28 or address 0x0000-0x3800.\n"
      "\n";
  for (const OptionRule& rule : optionTable()) {
    std::string left = std::string("  ") + rule.name;
    if (rule.value != nullptr)
      left += std::string(" ") + rule.value;
    if (left.size() < 26)
      left.resize(26, ' ');
    else
      left += "\n" + std::string(26, ' ');
    // Wrap the description to stay within 100 columns.
    std::stringstream words(rule.help);
    std::string word;
    std::string line = left;
    bool first = true;
    while (words >> word) {
      if (!first && line.size() + 1 + word.size() > 100) {
        text += line + "\n";
        line = std::string(26, ' ') + word;
      } else {
        line += (first ? "" : " ") + word;
      }
      first = false;
    }
    text += line + "\n";
  }
  return text;
}
