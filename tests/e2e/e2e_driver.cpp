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
// Exits 0 when every scenario passed, 1 when one failed, 2 on a bad table or command line.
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
#include "temp_dir.h"

namespace {

constexpr int kBadUsage = 2;
constexpr double kDefaultLimitSeconds = 20;

struct Scenario {
  std::string name;
  int number = 0;  // from 1, in table order
  int line = 0;    // where it starts in the table
  std::vector<std::string> simOptions;
  std::vector<std::string> flasherArgs{"{port}", "{hex}"};
  std::string hex;
  std::optional<int> status;
  double limitSeconds = kDefaultLimitSeconds;
  std::string out;  // with {placeholders}, line breaks as "\n"
};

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
  std::vector<std::string> flasher;
};

[[noreturn]] void usageError(const std::string& text) {
  std::cerr << "busflash-e2e: " << text << "\n";
  std::exit(kBadUsage);
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> result;
  for (std::string word; stream >> word;)
    result.push_back(word);
  return result;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "{65*o}" stands for 65 letters o: long replies stay countable in the table.
std::string expandRuns(const std::string& text) {
  std::string result;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    std::size_t digits = open == std::string::npos ? open : open + 1;
    while (digits != std::string::npos && digits < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[digits])))
      ++digits;
    const bool isRun = open != std::string::npos && digits > open + 1 && digits + 2 < text.size() &&
                       text[digits] == '*' && text[digits + 2] == '}';
    if (!isRun) {
      const std::size_t next = open == std::string::npos ? text.size() : open + 1;
      result.append(text, at, next - at);
      at = next;
      continue;
    }
    result.append(text, at, open - at);
    result.append(std::stoul(text.substr(open + 1, digits - open - 1)), text[digits + 1]);
    at = digits + 3;
  }
  return result;
}

// "pages FIRST LAST ECHO OK": the page lines from FIRST to LAST, every reply echoed as ECHO.
std::string pageLines(const std::vector<std::string>& args, const std::string& where) {
  if (args.size() != 4)
    usageError(where + ": pages FIRST LAST ECHO OK expected");
  const unsigned long first = std::stoul(args[0], nullptr, 0);
  const unsigned long last = std::stoul(args[1], nullptr, 0);
  if (first % 0x200 != 0 || last % 0x200 != 0 || first > last || last > 0x3800)
    usageError(where + ": page addresses are multiples of 0x200 from 0x0000 to 0x3800");
  std::string text;
  for (unsigned long address = first; address <= last; address += 0x200) {
    char line[96];
    std::snprintf(line, sizeof line, " | Address 0x%04lx written, devices ok = %s \n", address,
                  args[3].c_str());
    text += args[2] + line;
  }
  return text;
}

std::vector<Scenario> readTable(const std::string& path) {
  std::ifstream file(path);
  if (!file)
    usageError("cannot read " + path);
  std::vector<Scenario> table;
  int lineNumber = 0;
  for (std::string line; std::getline(file, line);) {
    ++lineNumber;
    const std::string where = path + ":" + std::to_string(lineNumber);
    if (line.empty() || line[0] == '#')
      continue;
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "scenario") {
      if (words(rest).size() != 1)
        usageError(where + ": scenario NAME expected");
      for (const Scenario& other : table)
        if (other.name == rest)
          usageError(where + ": scenario " + rest + " is already in the table");
      table.push_back(Scenario{});
      table.back().name = rest;
      table.back().number = static_cast<int>(table.size());
      table.back().line = lineNumber;
      continue;
    }
    if (table.empty())
      usageError(where + ": the table must begin with a scenario line");
    Scenario& s = table.back();
    if (key == "sim")
      s.simOptions = words(rest);
    else if (key == "args")
      s.flasherArgs = words(rest);
    else if (key == "hex")
      s.hex = rest;
    else if (key == "status")
      s.status = std::stoi(rest);
    else if (key == "limit")
      s.limitSeconds = std::stod(rest);
    else if (key == "out")
      s.out += expandRuns(rest) + "\n";
    else if (key == "pages")
      s.out += pageLines(words(rest), where);
    else
      usageError(where + ": unknown key " + key);
  }
  for (const Scenario& s : table)
    if (!s.status || s.hex.empty() || s.out.empty())
      usageError(path + ":" + std::to_string(s.line) + ": scenario " + s.name +
                 " needs hex, status and out lines");
  return table;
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
    else
      usageError("unknown option " + arg);
  }
  if (options.table.empty())
    usageError("--table FILE is needed");
  if (!options.list && (options.sim.empty() || options.flasher.empty()))
    usageError("--sim PATH and -- FLASHER [ARGS...] are needed");
  return options;
}

// Where the texts first differ, for a reader who cannot see a trailing space or a "\r".
std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
    ++at;
  const std::size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1;
  const int line =
      1 + static_cast<int>(std::count(expected.begin(), expected.begin() + from, '\n'));
  auto show = [&](const std::string& text) {
    std::string shown;
    for (std::size_t k = from; k < text.size() && k < from + 120; ++k) {
      const char c = text[k];
      if (c == '\n' && k >= at)
        return shown + "\\n";
      shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return shown + (from + 120 < text.size() ? "..." : "<end>");
  };
  return "first difference at byte " + std::to_string(at) + " (line " + std::to_string(line) +
         ")\n  expected: " + show(expected) + "\n  actual:   " + show(actual) + "\n";
}

bool runScenario(const Scenario& s, const DriverOptions& options) {
  const TempDir temp;
  const std::string number = std::to_string(s.number);
  const std::string link = options.link.empty() ? (temp.path() / "port").string()
                                                : replaceAll(options.link, "{n}", number);
  const std::string port = options.port.empty() ? link : replaceAll(options.port, "{n}", number);
  auto fill = [&](std::string text) {
    text = replaceAll(text, "{missing-port}", options.missingPort);
    text = replaceAll(text, "{port}", port);
    text = replaceAll(text, "{hex}", s.hex);
    return replaceAll(text, "{firmware}", options.firmware);
  };

  std::vector<std::string> argv{options.sim, "--link", link};
  for (const std::string& option : s.simOptions)
    argv.push_back(fill(option));
  argv.push_back("--");
  argv.insert(argv.end(), options.flasher.begin(), options.flasher.end());
  for (const std::string& arg : s.flasherArgs)
    argv.push_back(fill(arg));

  std::string expected = fill(s.out);
  if (options.crlf)
    expected = replaceAll(expected, "\n", "\r\n");
  const std::uint8_t expectedStatus = static_cast<std::uint8_t>(*s.status);

  CommandOptions run;
  run.ownProcessGroup = true;
  const auto limit =
      std::chrono::milliseconds(static_cast<long long>(s.limitSeconds * options.limitScale * 1000));
  run.timeout = limit;
  const auto started = std::chrono::steady_clock::now();
  const CommandResult result = runCommand(argv, run);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::string failure;
  if (result.timedOut)
    failure = "hang: no end within " + std::to_string(limit.count()) + " ms\n";
  else if (!result.exited())
    failure = describe(result).substr(0, describe(result).find('\n')) + "\n";
  else if (result.exitCode != expectedStatus)
    failure = "exit status " + std::to_string(result.exitCode) + ", expected " +
              std::to_string(expectedStatus) + " (" + std::to_string(*s.status) + ")\n";
  if (result.out != expected)
    failure += "standard output differs: " + firstDifference(expected, result.out);
  // Whatever the table says, success is only right for a run the devices acknowledged.
  if (result.exited() && result.exitCode == 0 &&
      result.err.find("busflash-sim: 1 run(s) acknowledged throughout by every device\n") ==
          std::string::npos)
    failure +=
        "exit status 0, but the simulator saw no run acknowledged throughout by every "
        "device\n";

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
  return failure.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const DriverOptions options = parseArgs(argc, argv);
  const std::vector<Scenario> table = readTable(options.table);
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
  for (const Scenario& s : table) {
    if (!options.only.empty() &&
        std::find(options.only.begin(), options.only.end(), s.name) == options.only.end())
      continue;
    if (std::find(options.skip.begin(), options.skip.end(), s.name) != options.skip.end())
      continue;
    allPassed = runScenario(s, absolute) && allPassed;
  }
  return allPassed ? 0 : 1;
}
