// busflash-sim: devices running the serial bootloader, on a pseudo-terminal.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "protocol_table.h"
#include "pty_carrier.h"
#include "run_record.h"
#include "sim_command_line.h"
#include "sim_run.h"

int main(int argc, char** argv) {
  const PtyCarrier::Clock::time_point startTime = PtyCarrier::Clock::now();
  std::string error;
  const std::optional<SimOptions> parsed =
      parseSimOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!parsed) {
    say(error + " (see --help)");
    return sim_run::kUsageStatus;
  }
  const SimOptions& options = *parsed;
  if (options.help) {
    std::fputs(simHelp().c_str(), stdout);
    return 0;
  }
  if (options.protocolTiming) {
    std::fputs(protocolTableJson().c_str(), stdout);
    return 0;
  }
  PtyCarrier carrier(options, startTime);
  return sim_run::run(options, carrier);
}
