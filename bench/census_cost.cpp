// What busflash --census costs a run, on virtual time, where every gap is exact: the flasher's own
// sequence on the virtual carrier, into the protocol model and into MCUs running our
// bootloader (busflash-boot-census), 3 and 64 of them, by default and with --expect N --fast.
// Each census's cost is how much later the message after it starts than without the census:
// the first page frame for the census request, the finish command for the last. Prints a
// markdown table, then the figures as one line of JSON.
//
// usage: census_cost [--firmware DIR] [--smoke]
//   --firmware  the firmware build, for the MCUs (without it, the model only)
//   --smoke     3 devices only
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices.h"
#include "firmware_image.h"
#include "flash_sequence.h"
#include "mcu_side.h"
#include "model_side.h"
#include "run_options.h"
#include "run_record.h"
#include "sim_command_line.h"
#include "virtual_carrier.h"

namespace {

constexpr double kBudgetMs = 25;     // each census, by default
constexpr double kFastBudgetMs = 3;  // each census with --fast, on a line of 64
constexpr int kWholeLine = 64;

struct Run {
  bool ok = false;
  std::int64_t firstFrameUs = 0;    // the first page frame's start
  std::int64_t lastToFinishUs = 0;  // from the last frame's end to the finish command's start
  std::int64_t totalUs = 0;
};

Run flash(const std::vector<std::string>& simArgs, int devices, bool fast, bool census) {
  Run run;
  std::string error;
  std::vector<std::string> args = simArgs;
  args.insert(args.end(), {"--devices", std::to_string(devices)});
  const std::optional<SimOptions> options = parseSimOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "census_cost: %s\n", error.c_str());
    return run;
  }
  RunRecord record(*options, nullptr);
  std::unique_ptr<Devices> side;
  if (options->mcu.firmwarePath.empty()) {
    side = std::make_unique<ModelSide>(*options, record);
  } else {
    auto mcus = std::make_unique<McuSide>(*options, record, McuPacing::kVirtual);
    if (!mcus->start(std::chrono::seconds(10), error)) {
      std::fprintf(stderr, "census_cost: %s\n", error.c_str());
      return run;
    }
    side = std::move(mcus);
  }
  VirtualCarrier line(*side, *options, "/dev/virtual", 60'000'000);
  virtualCarrier = &line;
  static FirmwareImage image;
  for (std::uint8_t& byte : image.bytes)
    byte = 0x5A;
  RunOptions runOptions;
  runOptions.census = census;
  runOptions.fast = fast;
  runOptions.expect = fast ? devices : 0;
  // Its own lines on standard output and error are not the figures.
  std::fflush(nullptr);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  const int status = runFlashSequence("/dev/virtual", image, runOptions);
  std::fflush(nullptr);
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  for (const int fd : {null, savedOut, savedErr})
    ::close(fd);
  virtualCarrier = nullptr;
  line.finish();
  const std::vector<VirtualCarrier::Write>& writes = line.writes();
  const std::size_t first = 4 + 1 + (census ? 1 : 0);  // the entry bytes, count, census request
  if (status != 0 || writes.size() != first + 29 * 3 + (census ? 1 : 0) + 1)
    return run;
  run.ok = true;
  run.firstFrameUs = writes[first].startUs;
  run.lastToFinishUs = writes.back().startUs - writes[first + 29 * 3 - 1].endUs;
  run.totalUs = line.closedUs() - line.openedUs();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::string firmware;
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--firmware" && i + 1 < argc)
      firmware = argv[++i];
    else if (arg == "--smoke")
      smoke = true;
    else {
      std::fprintf(stderr, "usage: census_cost [--firmware DIR] [--smoke]\n");
      return 2;
    }
  }
  struct Engine {
    const char* name;
    std::vector<std::string> simArgs;
  };
  std::vector<Engine> engines{{"protocol model", {}}};
  if (!firmware.empty())
    engines.push_back(
        {"MCUs, busflash-boot-census", {"--firmware", firmware + "/busflash-boot-census.elf"}});
  std::vector<int> lines{3};
  if (!smoke)
    lines.push_back(kWholeLine);

  nlohmann::ordered_json figures = nlohmann::ordered_json::array();
  std::printf(
      "| Devices | Mode | Census request (ms) | Last census request (ms) | Run (ms, with the "
      "census) | Budget |\n");
  std::printf("|---|---|---|---|---|---|\n");
  bool failed = false;
  for (const Engine& engine : engines) {
    for (const int devices : lines) {
      for (const bool fast : {false, true}) {
        const Run without = flash(engine.simArgs, devices, fast, false);
        const Run with = flash(engine.simArgs, devices, fast, true);
        if (!without.ok || !with.ok) {
          std::fprintf(stderr, "census_cost: %s, %d devices%s: the run failed\n", engine.name,
                       devices, fast ? ", --fast" : "");
          failed = true;
          continue;
        }
        const double firstMs = static_cast<double>(with.firstFrameUs - without.firstFrameUs) / 1000;
        const double lastMs =
            static_cast<double>(with.lastToFinishUs - without.lastToFinishUs) / 1000;
        const double budget = fast ? kFastBudgetMs : kBudgetMs;
        // The budget of --fast is for a line of 64 devices that answer in their slots.
        const bool judged = !fast || (devices == kWholeLine && !engine.simArgs.empty());
        const bool met = firstMs <= budget && lastMs <= budget;
        std::printf("| %d (%s) | %s | %.3f | %.3f | %.1f | %s |\n", devices, engine.name,
                    fast ? "`--fast`" : "default", firstMs, lastMs,
                    static_cast<double>(with.totalUs) / 1000,
                    judged ? (met ? "met" : "missed") : "—");
        figures.push_back({{"engine", engine.name},
                           {"devices", devices},
                           {"fast", fast},
                           {"census_ms", firstMs},
                           {"last_census_ms", lastMs},
                           {"run_ms", static_cast<double>(with.totalUs) / 1000},
                           {"run_without_ms", static_cast<double>(without.totalUs) / 1000},
                           {"budget_ms", judged ? nlohmann::ordered_json(budget) : nullptr},
                           {"met", judged ? nlohmann::ordered_json(met) : nullptr}});
      }
    }
  }
  std::printf("\n%s\n", figures.dump().c_str());
  return failed ? 1 : 0;
}
