// busflash-inprocess: runs the flasher's own code against the simulated devices on a virtual
// line (tools/sim/virtual's driver), for the scenarios of a table, and judges each as the
// pseudo-terminal driver does: the whole standard output byte for byte, the exit status, and
// success only for a run the devices acknowledged throughout. Each scenario runs in a child process
// of its own, so that a signal ends it as it would end the flasher.
//
// usage: busflash-inprocess --table FILE [--table FILE...] [--root DIR] [--scenario NAME]...
//                           [--firmware DIR [--chip NAME]] [--twice] [--fast [--adapter-latency
//                           MS]]
//   --firmware  where the firmware build is, for {firmware} in the table: scenarios with
//           --firmware among their simulator options run that firmware on simulated MCUs on the
//           same virtual line
//   --chip  runs the scenarios on another chip instead: {boot}, {app} and {app-fast} are that
//           chip's bootloader and demo builds, and --mcu NAME is added; a scenario tagged chips:
//           (written for chips of its own) runs as written when it names the chip, else is left
//           out
//   --twice runs each scenario twice and asks, besides, that both runs end alike: the same
//           standard output and the same summary, every MCU's answer times included
//   --fast  runs each scenario with --expect N --fast in front of its two arguments (N the
//           simulated devices), and asks only for the same verdict: success where the table has
//           it, with every device acknowledging throughout, and failure where it has failure.
//           Scenarios with arguments of their own are left out, but --census alone.
//   --adapter-latency MS
//           the devices' answers reach the flasher through a USB adapter with this latency timer
//           (busflash-sim --adapter-latency). The adapter moves answers across the windows' ends,
//           so the verdict asked for is the default run's through the same adapter, run first;
//           both runs' virtual durations are printed.
// Exits 0 when every scenario run passed, 1 when one failed, 2 on a bad table or command line,
// 77 when --fast left out every scenario asked for.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_record.h"
#include "scenario_table.h"
#include "sim_command_line.h"
#include "sim_run.h"
#include "sim_summary.h"
#include "temp_dir.h"
#include "text.h"
#include "virtual_driver.h"

namespace {

constexpr int kBadUsage = 2;
constexpr int kAllSkipped = 77;  // CTest's skip
const std::string kPort = VirtualDriver::kPort;
const std::string kMissingPort = "/dev/busflash-virtual-no-such-port";
constexpr auto kWallLimit = std::chrono::seconds(60);  // a run takes milliseconds
// A run on 64 simulated MCUs takes seconds, minutes in a sanitizer's build.
constexpr auto kMcuWallLimit = std::chrono::seconds(600);

[[noreturn]] void usageError(const std::string& text) {
  std::cerr << "busflash-inprocess: " << text << "\n";
  std::exit(kBadUsage);
}

// In the child: the simulator's run as busflash-sim's, with the flasher on a virtual line. Ends
// as busflash-sim would: 40 when a check failed, else the flasher's status.
[[noreturn]] void runChild(const Scenario& s, const std::filesystem::path& dir,
                           const std::string& firmware, bool fast, const std::string& adapterMs) {
  auto fill = [&](const std::string& text) {
    return replaceAll(fillPlaceholders(text, s, kPort, kMissingPort), "{firmware}", firmware);
  };
  std::vector<std::string> simArgs;
  for (const std::string& option : s.simOptions)
    simArgs.push_back(fill(option));
  simArgs.push_back("--summary");
  simArgs.push_back((dir / "summary.json").string());
  if (!adapterMs.empty()) {
    simArgs.push_back("--adapter-latency");
    simArgs.push_back(adapterMs);
  }
  std::string error;
  const std::optional<SimOptions> options = parseSimOptions(simArgs, error);
  if (!options) {
    std::fprintf(stderr, "bad simulator options: %s\n", error.c_str());
    std::_Exit(kBadUsage);
  }
  std::vector<std::string> args{"busflash"};
  if (fast) {
    args.insert(args.end(), {"--expect", std::to_string(options->bus.devices), "--fast"});
  }
  for (const std::string& arg : s.flasherArgs)
    args.push_back(fill(arg));
  VirtualDriver driver(*options, std::move(args), static_cast<std::int64_t>(s.limitSeconds * 1e6),
                       dir);
  const int status = sim_run::run(*options, driver);
  std::fflush(nullptr);
  // Without the static destructors: the port's would reach for a line that is gone.
  ::_exit(status);
}

bool runsMcus(const Scenario& s) {
  return std::find(s.simOptions.begin(), s.simOptions.end(), "--firmware") != s.simOptions.end();
}

std::chrono::seconds wallLimit(const Scenario& s) {
  return runsMcus(s) ? kMcuWallLimit : kWallLimit;
}

std::string readFile(const std::filesystem::path& path) {
  return SimSummary::read(path).json;
}

// The virtual time a run in dir took, in ms; -1 when it did not say.
double virtualMs(const std::filesystem::path& dir) {
  std::FILE* took = std::fopen((dir / "virtual_us").c_str(), "r");
  long long us = -1000;
  if (took != nullptr) {
    if (std::fscanf(took, "%lld", &us) != 1)
      us = -1000;
    std::fclose(took);
  }
  return static_cast<double>(us) / 1000;
}

// cpuSeconds: what the child's run took of the processor, user and system.
CommandResult runScenario(const Scenario& s, const std::filesystem::path& dir,
                          const std::string& firmware, bool fast, const std::string& adapterMs,
                          double& cpuSeconds) {
  CommandResult result;
  std::fflush(nullptr);  // else the child writes what the runner had not yet written, again
  const pid_t child = ::fork();
  if (child < 0)
    usageError("cannot fork");
  if (child == 0) {
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    runChild(s, dir, firmware, fast, adapterMs);
  }
  result.started = true;
  const auto deadline = std::chrono::steady_clock::now() + wallLimit(s);
  int raw = 0;
  rusage usage{};
  while (::wait4(child, &raw, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::wait4(child, &raw, 0, &usage);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  result.out = readFile(dir / "out");
  result.err = readFile(dir / "err");
  // As busflash-sim reports its command: 128 + the signal that ended it.
  if (!result.timedOut)
    result.exitCode = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> tables;
  std::vector<std::string> only;
  std::string root = ".";
  std::string firmware;
  bool fast = false;
  bool twice = false;
  std::string adapterMs;
  std::string chip;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        usageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--table")
      tables.push_back(value());
    else if (arg == "--scenario")
      only.push_back(value());
    else if (arg == "--root")
      root = value();
    else if (arg == "--firmware")
      firmware = value();
    else if (arg == "--fast")
      fast = true;
    else if (arg == "--twice")
      twice = true;
    else if (arg == "--chip")
      chip = value();
    else if (arg == "--adapter-latency")
      adapterMs = value();
    else
      usageError("unknown option " + arg);
  }
  if (tables.empty())
    usageError("--table FILE is needed");
  if (!adapterMs.empty() && !fast)
    usageError("--adapter-latency goes with --fast");
  std::vector<Scenario> scenarios;
  for (const std::string& table : tables) {
    try {
      const std::vector<Scenario> read = readTable(table);
      scenarios.insert(scenarios.end(), read.begin(), read.end());
    } catch (const TableError& e) {
      usageError(e.what());
    }
  }
  std::error_code error;
  std::filesystem::current_path(root, error);
  if (error)
    usageError("cannot change to " + root + ": " + error.message());

  bool allPassed = true;
  std::size_t ran = 0;
  std::size_t skipped = 0;
  for (const Scenario& asWritten : scenarios) {
    if (!only.empty() && std::find(only.begin(), only.end(), asWritten.name) == only.end())
      continue;
    ++ran;
    const std::optional<Scenario> moved = onChip(asWritten, chip);
    if (!moved) {
      std::printf("SKIP %s: written for the chips %s\n", asWritten.name.c_str(),
                  asWritten.tag("chips")->text.c_str());
      ++skipped;
      continue;
    }
    const Scenario& s = *moved;
    // --census keeps its place in front of the two arguments.
    const bool census = !s.flasherArgs.empty() && s.flasherArgs.front() == "--census";
    const std::vector<std::string> two(s.flasherArgs.begin() + (census ? 1 : 0),
                                       s.flasherArgs.end());
    if (fast && two != std::vector<std::string>{"{port}", "{hex}"}) {
      std::printf("SKIP %s: arguments of its own\n", s.name.c_str());
      ++skipped;
      continue;
    }
    const long long limitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(wallLimit(s)).count();
    // Through an adapter, the verdict to match is the default run's through the same adapter.
    Scenario asked = s;
    std::string failure;
    std::string took;
    if (!adapterMs.empty()) {
      const TempDir defaultDir;
      double cpuDefault = 0;
      const CommandResult byDefault =
          runScenario(s, defaultDir.path(), firmware, false, adapterMs, cpuDefault);
      const SimSummary defaultSummary = SimSummary::read(defaultDir.path() / "summary.json");
      if (byDefault.exited() && !byDefault.timedOut) {
        asked.status = byDefault.exitCode;
        if (byDefault.exitCode == 0 && defaultSummary.number("acknowledged_runs") != 1)
          failure += "the default run ended 0, but the simulator saw no run acknowledged\n";
      } else {
        failure += "the default run did not end by itself\n";
      }
      char text[96];
      std::snprintf(text, sizeof text, "; virtual: default %.1f ms", virtualMs(defaultDir.path()));
      took = text;
    }
    const TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    double cpuSeconds = 0;
    const CommandResult result = runScenario(s, dir.path(), firmware, fast, adapterMs, cpuSeconds);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    if (!adapterMs.empty()) {
      char text[64];
      std::snprintf(text, sizeof text, ", --fast %.1f ms", virtualMs(dir.path()));
      took += text;
    }
    const std::string expected =
        replaceAll(fillPlaceholders(s.out, s, kPort, kMissingPort), "{firmware}", firmware);
    const SimSummary summary = SimSummary::read(dir.path() / "summary.json");
    failure += fast ? judgeVerdict(asked, result, summary, limitMs)
                    : judge(s, expected, result, summary, limitMs);
    if (twice) {
      const TempDir again;
      double cpuAgain = 0;
      const CommandResult second =
          runScenario(s, again.path(), firmware, fast, adapterMs, cpuAgain);
      if (second.out != result.out || second.exitCode != result.exitCode)
        failure += "a second run ended otherwise: standard output or status differs\n";
      else if (SimSummary::read(again.path() / "summary.json").json != summary.json)
        failure += "a second run ended otherwise: the simulator's summary differs\n";
    }
    std::printf("%s %s (%.1f ms, %.2f s CPU%s)\n", failure.empty() ? "PASS" : "FAIL",
                s.name.c_str(), ms, cpuSeconds, took.c_str());
    if (!failure.empty()) {
      std::printf("%s--- expected stdout ---\n%s--- actual stdout ---\n%s--- stderr ---\n%s",
                  failure.c_str(), expected.c_str(), result.out.c_str(), result.err.c_str());
      allPassed = false;
    }
    std::fflush(stdout);
  }
  if (ran < std::max<std::size_t>(only.size(), 1))
    usageError("no such scenario in the tables");
  if (skipped == ran)
    return kAllSkipped;
  return allPassed ? 0 : 1;
}
