#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "devices.h"
#include "mcu_bus.h"
#include "run_record.h"
#include "sim_options.h"

// One run of the simulator, whatever carries its line: the verify image, the record, the engine
// at the far end (the protocol model, or the MCUs started and, with --app, in their application),
// the driver's run, the report, and the status it ends with. busflash-sim drives it on a
// pseudo-terminal, busflash-inprocess on a virtual line.
namespace sim_run {

constexpr int kUsageStatus = 2;         // bad options, or the simulator could not start
constexpr int kCheckFailedStatus = 40;  // none of the flasher's own statuses
constexpr int kRecordLostStatus = 41;   // the summary or the timing file could not be written

// What carries the line.
class Driver {
 public:
  // The MCUs' clock, and on the wall clock the driver's time zero.
  virtual McuPacing pacing() const = 0;
  virtual McuBus::Clock::time_point origin() const { return {}; }
  // Opens the line, before the devices start. False with error set.
  virtual bool open(std::string& error) = 0;
  // Runs the flasher on the line (or serves it until stopped) with devices at its far end, and
  // takes its last bytes. False with error set when it could not start.
  virtual bool run(Devices& devices, RunRecord& record, std::string& error) = 0;
  // How the flasher ended (-1: no command), and what it left on the line.
  virtual int commandStatus() const = 0;
  virtual std::vector<std::string> leftOver() { return {}; }
  // The status to end with when every check passed.
  virtual int passedStatus() const = 0;
  // On the wall clock: how closely the driver kept to it.
  virtual DriverTiming timing() const { return {}; }

 protected:
  ~Driver() = default;
};

// The whole run; its status.
int run(const SimOptions& options, Driver& driver);

}  // namespace sim_run
