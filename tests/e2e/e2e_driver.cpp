// busflash-e2e: runs the flasher against busflash-sim for the scenarios of a table and compares
// the flasher's whole standard output, byte for byte, and its exit status with the table's.
//
// usage: busflash-e2e --table FILE --sim PATH [options] -- FLASHER [ARGS...]
//   --scenario NAME     run only this scenario (repeatable); all of them otherwise
//   --skip NAME         leave this scenario out (repeatable)
//   --list              print the scenario names, one a line, and run nothing
//   --root DIR          run from DIR, against which the table's HEX paths are taken (default: .)
//   --link PATH         where the simulator puts its link to the terminal (default: a fresh
//                       temporary folder's "port"); {n} is the scenario's number from 1
//   --port NAME         the port name given to the flasher (default: the link); {n} as above
//   --missing-port NAME a port that does not exist (default: /dev/busflash-e2e-no-such-port)
//   --firmware DIR      where the firmware build is, for {firmware} in the table
//   --crlf              expect "\r\n" line breaks, as a Windows build prints them
//   --limit-scale X     multiply every scenario's time limit by X (a slow emulator, a sanitizer)
//   --sim-option OPT    give the simulator OPT in every scenario (repeatable)
// Scenarios tagged virtual-only are left out: their output is exact only on virtual time.
// Exits 0 when every scenario passed, 1 when one failed, 2 on a bad table or command line, 77
// when none had a verdict (all left out, or void). A scenario whose simulated MCUs, or the
// simulator itself, fell behind real time is run again, up to three runs in all.
//
// A Windows build under Wine, with the simulator built for the host: Wine's COM ports are the
// links in its prefix's dosdevices folder, and ports above COM9 need the \\.\ form:
//   WINEPREFIX=P busflash-e2e --table T --sim busflash-sim --link 'P/dosdevices/com2{n}'
//       --port '\\.\COM2{n}' --missing-port COM98 --crlf --limit-scale 2 -- wine busflash.exe

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run_command.h"
#include "scenario_table.h"
#include "sim_summary.h"
#include "temp_dir.h"
#include "text.h"

namespace {

constexpr int kBadUsage = 2;
constexpr int kRunsOfAVoidScenario = 3;
constexpr int kNoVerdictStatus = 77;  // every run of a scenario was void: CTest counts it skipped

enum class Outcome { kPass, kFail, kNoVerdict };

struct DriverOptions {
  std::string table;
  std::string sim;
  std::vector<std::string> only;
  std::vector<std::string> skip;
  bool list = false;
  std::string root = ".";
  std::string link;
  std::string port;
  std::string missingPort = "/dev/busflash-e2e-no-such-port";
  std::string firmware;
  bool crlf = false;
  double limitScale = 1;
  std::vector<std::string> simOptions;
  std::vector<std::string> flasher;
};

[[noreturn]] void usageError(const std::string& text) {
  std::cerr << "busflash-e2e: " << text << "\n";
  std::exit(kBadUsage);
}

DriverOptions parseArgs(int argc, char** argv) {
  DriverOptions options;
  int i = 1;
  auto value = [&](const std::string& name) -> std::string {
    if (i + 1 >= argc)
      usageError(name + " needs a value");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      options.flasher.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--table")
      options.table = value(arg);
    else if (arg == "--sim")
      options.sim = value(arg);
    else if (arg == "--scenario")
      options.only.push_back(value(arg));
    else if (arg == "--skip")
      options.skip.push_back(value(arg));
    else if (arg == "--list")
      options.list = true;
    else if (arg == "--root")
      options.root = value(arg);
    else if (arg == "--link")
      options.link = value(arg);
    else if (arg == "--port")
      options.port = value(arg);
    else if (arg == "--missing-port")
      options.missingPort = value(arg);
    else if (arg == "--firmware")
      options.firmware = value(arg);
    else if (arg == "--crlf")
      options.crlf = true;
    else if (arg == "--limit-scale")
      options.limitScale = std::stod(value(arg));
    else if (arg == "--sim-option")
      options.simOptions.push_back(value(arg));
    else
      usageError("unknown option " + arg);
  }
  if (options.table.empty())
    usageError("--table FILE is needed");
  if (!options.list && (options.sim.empty() || options.flasher.empty()))
    usageError("--sim PATH and -- FLASHER [ARGS...] are needed");
  return options;
}

Outcome runScenario(const Scenario& s, const DriverOptions& options) {
  const TempDir temp;
  const std::string number = std::to_string(s.number);
  const std::string link = options.link.empty() ? (temp.path() / "port").string()
                                                : replaceAll(options.link, "{n}", number);
  const std::string port = options.port.empty() ? link : replaceAll(options.port, "{n}", number);
  auto fill = [&](const std::string& text) {
    return replaceAll(fillPlaceholders(text, s, port, options.missingPort), "{firmware}",
                      options.firmware);
  };

  const std::filesystem::path summaryPath = temp.path() / "summary.json";
  std::vector<std::string> argv{options.sim, "--link", link, "--summary", summaryPath.string()};
  for (const std::string& option : s.simOptions)
    argv.push_back(fill(option));
  argv.insert(argv.end(), options.simOptions.begin(), options.simOptions.end());
  argv.push_back("--");
  argv.insert(argv.end(), options.flasher.begin(), options.flasher.end());
  for (const std::string& arg : s.flasherArgs)
    argv.push_back(fill(arg));

  std::string expected = fill(s.out);
  if (options.crlf)
    expected = replaceAll(expected, "\n", "\r\n");

  CommandOptions run;
  run.ownProcessGroup = true;
  const auto limit =
      std::chrono::milliseconds(static_cast<long long>(s.limitSeconds * options.limitScale * 1000));
  run.timeout = limit;
  // A run in which a simulated MCU, or the simulator itself, fell behind real time has no verdict
  // (a busy machine's doing, not the flasher's or the firmware's): only such a run is run again,
  // and it says why.
  CommandResult result;
  SimSummary summary;
  double seconds = 0;
  for (int attempt = 1;; ++attempt) {
    std::filesystem::remove(summaryPath);
    const auto started = std::chrono::steady_clock::now();
    result = runCommand(argv, run);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    summary = SimSummary::read(summaryPath);
    if (!summary.timingVoid() || attempt == kRunsOfAVoidScenario)
      break;
    std::printf("VOID %s (%.2f s): %s; running it again\n", s.name.c_str(), seconds,
                summary.voidReasons().c_str());
  }

  // A machine too busy to keep the MCUs in real time gives no verdict at all; the same scenario
  // has one on virtual time, in the in-process tables. CTest counts it skipped; the last line says
  // why, for scripts/test's list of what was not judged.
  if (summary.timingVoid()) {
    std::printf(
        "VOID %s (%.2f s): the simulator's timing meant nothing in each of %d runs, no verdict "
        "on this machine; the last: %s\n",
        s.name.c_str(), seconds, kRunsOfAVoidScenario, summary.voidReasons().c_str());
    std::fflush(stdout);
    return Outcome::kNoVerdict;
  }
  const std::string failure = judge(s, expected, result, summary, limit.count());

  std::printf("%s %s (%.2f s)\n", failure.empty() ? "PASS" : "FAIL", s.name.c_str(), seconds);
  if (!failure.empty()) {
    std::string command;
    for (const std::string& arg : argv)
      command += arg + " ";
    std::printf(
        "%s  command: %s\n--- expected stdout ---\n%s--- actual stdout ---\n%s"
        "--- simulator and flasher stderr ---\n%s",
        failure.c_str(), command.c_str(), expected.c_str(), result.out.c_str(), result.err.c_str());
  }
  std::fflush(stdout);
  return failure.empty() ? Outcome::kPass : Outcome::kFail;
}

}  // namespace

int main(int argc, char** argv) {
  const DriverOptions options = parseArgs(argc, argv);
  std::vector<Scenario> table;
  try {
    table = readTable(options.table);
  } catch (const TableError& e) {
    usageError(e.what());
  }
  if (options.list) {
    for (const Scenario& s : table)
      std::printf("%s\n", s.name.c_str());
    return 0;
  }
  std::vector<std::string> named = options.only;
  named.insert(named.end(), options.skip.begin(), options.skip.end());
  for (const std::string& name : named) {
    bool known = false;
    for (const Scenario& s : table)
      known = known || s.name == name;
    if (!known)
      usageError("no scenario " + name + " in " + options.table);
  }
  // Paths given relative to where the driver started keep working from the root.
  DriverOptions absolute = options;
  for (std::string* path : {&absolute.sim, &absolute.flasher[0]})
    if (path->find('/') != std::string::npos)
      *path = std::filesystem::absolute(*path).string();
  std::error_code error;
  std::filesystem::current_path(options.root, error);
  if (error)
    usageError("cannot change to " + options.root + ": " + error.message());

  bool allPassed = true;
  bool verdictMissing = false;
  int ran = 0;
  int skipped = 0;
  for (const Scenario& s : table) {
    if (!options.only.empty() &&
        std::find(options.only.begin(), options.only.end(), s.name) == options.only.end())
      continue;
    if (std::find(options.skip.begin(), options.skip.end(), s.name) != options.skip.end())
      continue;
    // Exact only on virtual time, where busflash-inprocess runs it.
    if (const ScenarioTag* virtualOnly = s.tag("virtual-only")) {
      std::printf("SKIP %s: virtual-only: %s\n", s.name.c_str(), virtualOnly->text.c_str());
      ++skipped;
      continue;
    }
    ++ran;
    const Outcome outcome = runScenario(*onChip(s, ""), absolute);
    allPassed = allPassed && outcome != Outcome::kFail;
    verdictMissing = verdictMissing || outcome == Outcome::kNoVerdict;
  }
  return !allPassed ? 1 : verdictMissing || (ran == 0 && skipped > 0) ? kNoVerdictStatus : 0;
}
