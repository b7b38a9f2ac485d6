#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "carrier.h"
#include "command.h"
#include "line_end.h"
#include "pseudo_terminal.h"
#include "sim_options.h"
#include "sim_run.h"

// busflash-sim's carrier: it moves bytes between the terminal and the line end on the wall clock
// until the command ends (or, without one, until a signal stops the simulator); the line end
// says what happens on the line and when.
class PtyCarrier final : public sim_run::Driver, public Carrier {
 public:
  using Clock = std::chrono::steady_clock;

  PtyCarrier(const SimOptions& options, Clock::time_point startTime)
      : options_(options), startTime_(startTime), end_(options, *this) {}
  PtyCarrier(const PtyCarrier&) = delete;
  PtyCarrier& operator=(const PtyCarrier&) = delete;

  McuPacing pacing() const override { return McuPacing::kRealTime; }
  McuBus::Clock::time_point origin() const override { return startTime_; }
  bool open(std::string& error) override;
  bool run(Devices& devices, RunRecord& record, std::string& error) override;
  int commandStatus() const override { return commandStatus_; }
  std::vector<std::string> leftOver() override;
  int passedStatus() const override { return options_.command.empty() ? 0 : commandStatus_; }
  DriverTiming timing() const override { return timing_; }

  // What the line end hands over.
  void toFlasher(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) override;
  void pullOut() override;
  void signal(int number) override;

 private:
  std::int64_t nowUs() const;
  std::int64_t nsSinceStart(Clock::time_point at) const;
  bool start(Devices& devices, std::string& error);
  void serve();
  void finish();
  const std::string& portName() const { return terminal_.portName(); }
  void readTerminal(short revents);
  std::int64_t pollTimeoutNs() const;
  void reportViolations();
  bool handleSignals();

  const SimOptions& options_;
  const Clock::time_point startTime_;
  LineEnd end_;
  RunRecord* record_ = nullptr;
  PseudoTerminal terminal_;
  SignalPipe signals_;
  Command command_;
  int commandStatus_ = -1;
  DriverTiming timing_;
  // The last look at the terminal that found nothing to read: what is read next came after it.
  std::optional<Clock::time_point> lookedEmpty_;
};
