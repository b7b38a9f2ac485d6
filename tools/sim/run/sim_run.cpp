#include "sim_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "hex_file.h"
#include "mcu_side.h"
#include "model_side.h"

namespace sim_run {

namespace {

constexpr auto kApplicationLimit = std::chrono::seconds(10);  // of the MCUs' time

// The devices that answer: the protocol model, or the MCUs running the firmware, started.
std::unique_ptr<Devices> startDevices(const SimOptions& options, RunRecord& record,
                                      const Driver& driver, std::string& error) {
  if (options.mcu.firmwarePath.empty())
    return std::make_unique<ModelSide>(options, record);
  auto mcus = std::make_unique<McuSide>(options, record, driver.pacing(), driver.origin());
  // The first entry attempt must find them in their application, as on a powered-up line.
  if (mcus->start(kApplicationLimit, error))
    return mcus;
  if (error.empty())
    error = "the MCUs did not start the application of " + options.mcu.appPath + " within 10 s";
  return nullptr;
}

// The devices and the run, once the record is open; the status.
int serve(const SimOptions& options, const DeviceFlash* expected, RunRecord& record, Driver& driver,
          bool& served) {
  std::string error;
  std::unique_ptr<Devices> devices;
  if (!driver.open(error) || !(devices = startDevices(options, record, driver, error)) ||
      !driver.run(*devices, record, error)) {
    say(error);
    return kUsageStatus;
  }
  served = true;
  devices->lineGone();
  if (!devices->report(expected, driver.leftOver(), driver.commandStatus(), driver.timing()))
    return record.summaryLost() ? kRecordLostStatus : kCheckFailedStatus;
  return driver.passedStatus();
}

}  // namespace

int run(const SimOptions& options, Driver& driver) {
  std::string error;
  DeviceFlash expected{};
  if (!options.verifyPath.empty() && !readHexFile(options.verifyPath, expected, error)) {
    say(error);
    return kUsageStatus;
  }
  std::FILE* timing = nullptr;
  if (!options.timingPath.empty()) {
    timing = std::fopen(options.timingPath.c_str(), "w");
    if (timing == nullptr) {
      say("cannot write " + options.timingPath);
      return kUsageStatus;
    }
  }
  RunRecord record(options, timing);
  bool served = false;
  int status =
      serve(options, options.verifyPath.empty() ? nullptr : &expected, record, driver, served);
  // A full disk shows only when the file is closed.
  if (timing != nullptr) {
    const bool written = std::ferror(timing) == 0;
    if (std::fclose(timing) != 0 || !written) {
      say("cannot write the timing file " + options.timingPath + ": " + std::strerror(errno));
      if (served)
        status = kRecordLostStatus;
    }
  }
  return status;
}

}  // namespace sim_run
