#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices.h"
#include "model_devices.h"
#include "reply_schedule.h"
#include "run_record.h"
#include "sim_options.h"

// The protocol model at the far end of the line, whatever carries its bytes: its devices'
// answers, held until due as the line's faults have them, and the run's record.
class ModelSide final : public Devices {
 public:
  ModelSide(const SimOptions& options, RunRecord& record)
      : options_(options), model_(options.bus), schedule_(options), record_(record) {}

  void onLine(const std::uint8_t*, std::size_t, std::int64_t, std::int64_t) override {}
  bool receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs) override;
  std::int64_t nextDueUs(std::int64_t) const override { return schedule_.nextDueUs(); }
  void sendDue(std::int64_t toUs, std::int64_t nowUs, LineEnd& line) override;
  void lineGone() override;
  void finish() override { model_.finish(); }
  std::vector<std::string> newViolations() override;
  // The model's replies are not held to the wall clock: timing is not judged.
  bool report(const DeviceFlash* expected, std::vector<std::string> leftOver, int commandStatus,
              const DriverTiming& timing) override;

  const ModelDevices& model() const { return model_; }

 private:
  const SimOptions& options_;
  ModelDevices model_;
  ReplySchedule schedule_;
  RunRecord& record_;
  std::size_t violationsShown_ = 0;
};
