#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices.h"
#include "mcu_bus.h"
#include "mcu_pacer.h"
#include "message_reader.h"
#include "run_record.h"
#include "sim_options.h"

// Simulated MCUs running real firmware at the far end of the line (--firmware), on the wall
// clock or on the driver's virtual time. The reader only finds the flasher's messages, for the
// record and for the line's faults: the firmware answers for itself.
class McuSide final : public Devices {
 public:
  using Clock = McuClock;

  // origin: on the wall clock, the driver's time zero.
  McuSide(const SimOptions& options, RunRecord& record, McuPacing pacing,
          Clock::time_point origin = {});

  // Loads the firmware, and with --app runs the MCUs until all are in it, up to appLimit of
  // their time. False with error set, or with error empty when the application did not start.
  bool start(std::chrono::milliseconds appLimit, std::string& error);

  void onLine(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
              std::int64_t wholeUs) override;
  bool receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs) override;
  std::int64_t nextDueUs(std::int64_t nowUs) const override;
  std::int64_t nextStepNs() const override;
  void sendDue(std::int64_t toUs, std::int64_t nowUs, LineEnd& line) override;
  void lineGone() override {}
  void finish() override { reader_.finish(); }
  // Real firmware answers as it does, and is judged by its own report, not by the protocol's.
  std::vector<std::string> newViolations() override { return {}; }
  bool report(const DeviceFlash* expected, std::vector<std::string> leftOver, int commandStatus,
              const DriverTiming& timing) override;
  // Stops every MCU (on the wall clock, once they have caught up) and tells what each did, and
  // whether the simulator kept to the clock (timing: as the driver saw it).
  McuReport stop(const DeviceFlash* expected, const DriverTiming& timing = {});

 private:
  const SimOptions& options_;
  RunRecord& record_;
  MessageReader reader_;
  McuBus bus_;
  std::unique_ptr<McuPacer> pacer_;  // on the wall clock, once started
  McuPacing pacing_;
  Clock::time_point origin_;
  std::vector<Message> read_;  // the messages the bytes on the line completed
};
