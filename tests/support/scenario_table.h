#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_command.h"
#include "sim_summary.h"

// The end-to-end scenario table (tests/e2e/scenarios.txt): each scenario's simulator options,
// flasher arguments, HEX file, and the exit status and whole standard output it must end with,
// and its tags, which say where it runs. The pseudo-terminal driver and the in-process runner
// read the same table and judge alike; CMake reads the tags (cmake/scenario_table.cmake).

// A tag of a scenario: "tag NAME" or "tag NAME: TEXT" in the table.
struct ScenarioTag {
  std::string name;
  std::string text;  // a reason, or the chips of chips:; empty when the tag has none
};

struct Scenario {
  std::string name;
  int number = 0;  // from 1, in table order
  int line = 0;    // where it starts in the table
  std::vector<std::string> simOptions;
  std::vector<std::string> flasherArgs{"{port}", "{hex}"};
  std::string hex;
  std::optional<int> status;
  double limitSeconds = 20;
  std::string out;               // with {placeholders}, line breaks as "\n"
  std::vector<std::string> err;  // lines standard error must hold, in this order
  std::vector<ScenarioTag> tags;

  // The tag of that name; nullptr when the scenario does not carry it.
  const ScenarioTag* tag(const std::string& name) const;
};

struct TableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the table; throws TableError, naming the line, when it is malformed.
std::vector<Scenario> readTable(const std::string& path);

// The words of text, split at white space.
std::vector<std::string> words(const std::string& text);

// The scenario on a chip: {boot}, {app} and {app-fast} filled with our bootloader and demo
// builds for it, and --mcu CHIP added. An empty chip is the scenario as written: the builds of
// the default chip, and no --mcu. A scenario tagged chips: is written for the chips it names:
// on one of them it is the scenario as written, on another chip nothing.
std::optional<Scenario> onChip(const Scenario& s, const std::string& chip);

// text with {port}, {hex} and {missing-port} filled in.
std::string fillPlaceholders(std::string text, const Scenario& s, const std::string& port,
                             const std::string& missingPort);

// What is wrong with how a scenario's run ended, one line each; empty when nothing is. The
// exit status is compared as the low 8 bits, as a POSIX system reports it. Whatever the table
// says, success is only right for a run the simulator saw acknowledged throughout.
std::string judge(const Scenario& s, const std::string& expectedOut, const CommandResult& result,
                  const SimSummary& summary, long long limitMs);

// As judge, but only for the verdict: success where the table has success (and the simulator
// saw every device acknowledge throughout), failure where it has failure.
std::string judgeVerdict(const Scenario& s, const CommandResult& result, const SimSummary& summary,
                         long long limitMs);
