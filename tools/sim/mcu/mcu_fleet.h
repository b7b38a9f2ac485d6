#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mcu_config.h"
#include "mcu_core.h"
#include "mcu_line.h"
#include "mcu_pacing.h"
#include "step_pool.h"

// The MCUs of a line: their cores with the firmware loaded, run up to a time of theirs, on the
// wall clock (a long line's steps shared out to a few threads) or on virtual time. What each
// sends goes to the line once its step is over.
class McuFleet final : public McuListener {
 public:
  using Clock = McuClock;

  McuFleet(const McuConfig& config, McuPacing pacing);

  // Loads the firmware (and --app) into every MCU. On real time their time zero is now.
  bool start(std::string& error);
  // Runs them a millisecond at a time until every one runs its application (on real time, no
  // faster than the wall clock); false after the limit. atNs: where they all are then.
  bool waitForApplications(std::chrono::milliseconds limit, McuLine& line, std::int64_t& atNs);

  // The flasher's bytes as the line delivers them, to each MCU its own.
  void receive(const McuLine::Deliveries& deliveries);
  // Runs every MCU up to ns and hands line what each sent, and how far it has run.
  void runTo(std::int64_t ns, McuLine& line);
  // On real time: the wall clock's reading at their time zero.
  Clock::time_point timeZero() const { return timeZero_; }
  // When the last page erase or write under way on any MCU ends; -1 when none is.
  std::int64_t selfProgrammingEndNs() const;
  // How far the MCU least far has run.
  std::int64_t leastProgressNs() const;

  // Stops them, and what MCU n (from 0) did, as its core saw it.
  void stop();
  McuFacts facts(std::size_t n) const;
  std::size_t size() const { return cores_.size(); }

  // From the thread that runs that MCU: the line takes it once the step is over.
  void transmitted(int mcu, std::int64_t startNs, std::int64_t endNs, std::uint8_t value) override;

 private:
  McuConfig config_;
  McuPacing pacing_;
  std::vector<std::unique_ptr<McuCore>> cores_;
  std::vector<std::vector<std::uint8_t>> initial_;  // each MCU's whole flash once loaded
  std::vector<std::uint32_t> spmPageSizes_;
  Clock::time_point timeZero_;
  std::unique_ptr<StepPool> pool_;  // on real time
  struct Sent {
    std::int64_t startNs;
    std::int64_t endNs;
    std::uint8_t value;
  };
  std::vector<std::vector<Sent>> sent_;  // in the step, per MCU
};
