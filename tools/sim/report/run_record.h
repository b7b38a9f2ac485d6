#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "acknowledged_runs.h"
#include "bus_config.h"
#include "mcu_report.h"
#include "message_reader.h"
#include "sim_options.h"

// What the simulator saw of the flasher's runs: a timing line for every message, whether every
// device acknowledged a whole run, and at the end the report and the summary.
class RunRecord {
 public:
  // timing: where the timing lines go, or nullptr.
  RunRecord(const SimOptions& options, std::FILE* timing);

  // A message whose reply went out at replyUs.
  void answered(const Message& message, std::int64_t replyUs);
  // A message the devices did not answer.
  void silent(const Message& message);
  // A message whose reply never went out: the line went away first.
  void unsent(const Message& message);
  // The command ended at nowUs: the end of the last reply window, as seen from here.
  void commandEnded(std::int64_t nowUs);

  int acknowledgedRuns() const { return acknowledgedRuns_.count(); }

  struct Outcome {
    const MessageReader* reader;
    const std::vector<DeviceState>* devices;  // the protocol model's, or nullptr
    const DeviceFlash* expected;              // what --verify names, or nullptr
    std::vector<std::string> leftOver;        // what the flasher left on the terminal
    int commandStatus;                        // -1: no command
    const McuReport* mcus;  // with --firmware: what the MCUs did, in the model's place
  };
  // Writes the report to standard error and the summary to its file; true when every check
  // passed (no protocol violation, every device verified, the terminal left as found; with
  // MCUs, none of their own failures) and the summary, if asked for, was written whole.
  bool report(const Outcome& outcome);
  // The summary could not be written: the run's record is lost, whatever the checks said.
  bool summaryLost() const { return summaryLost_; }

 private:
  void note(const Message& message);
  bool reportDevices(const Outcome& outcome, nlohmann::ordered_json& json) const;
  void timingLine(const Message& message, std::int64_t replyUs);

  const SimOptions& options_;
  std::FILE* timing_;
  AcknowledgedRuns acknowledgedRuns_;
  bool summaryLost_ = false;
};

// Writes a line of the simulator's own on standard error.
void say(const std::string& text);
