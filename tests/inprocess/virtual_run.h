#pragma once

// One whole run of the flasher's own sequence into simulated devices on a virtual line, for the
// tests that look at its every write, read and gap.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "flash_sequence.h"
#include "model_side.h"
#include "run_options.h"
#include "run_record.h"
#include "sim_command_line.h"
#include "virtual_carrier.h"

struct VirtualRun {
  std::vector<VirtualCarrier::Write> writes;
  std::vector<std::int64_t> readsUs;  // when each byte was read
  std::int64_t openedUs;
  std::int64_t closedUs;
  std::int64_t endUs;  // where the virtual clock stood when the flasher returned
  int status;
};

inline VirtualRun runOnVirtualCarrier(const FirmwareImage& image,
                                      const std::vector<std::string>& simArgs,
                                      const RunOptions& runOptions = RunOptions{}) {
  std::string error;
  const std::optional<SimOptions> options = parseSimOptions(simArgs, error);
  EXPECT_TRUE(options) << error;
  RunRecord record(*options, nullptr);
  ModelSide devices(*options, record);
  VirtualCarrier line(devices, *options, "/dev/virtual", 60'000'000);  // a minute of virtual time
  virtualCarrier = &line;
  const int status = runFlashSequence("/dev/virtual", image, runOptions);
  virtualCarrier = nullptr;
  return {line.writes(), line.readsUs(), line.openedUs(), line.closedUs(), line.nowUs(), status};
}
