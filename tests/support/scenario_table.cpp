#include "scenario_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "text.h"

namespace {

// "{65*o}" stands for 65 letters o, "{512*0x00,}" for 512 times "0x00,": long replies and long
// runs of bytes stay countable in the table.
std::string expandRuns(const std::string& text) {
  std::string result;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    std::size_t digits = open == std::string::npos ? open : open + 1;
    while (digits != std::string::npos && digits < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[digits])))
      ++digits;
    const std::size_t close =
        digits == std::string::npos ? std::string::npos : text.find('}', digits);
    const bool isRun = open != std::string::npos && digits > open + 1 && digits < text.size() &&
                       text[digits] == '*' && close != std::string::npos && close > digits + 1;
    if (!isRun) {
      const std::size_t next = open == std::string::npos ? text.size() : open + 1;
      result.append(text, at, next - at);
      at = next;
      continue;
    }
    result.append(text, at, open - at);
    const std::string unit = text.substr(digits + 1, close - digits - 1);
    for (unsigned long n = std::stoul(text.substr(open + 1, digits - open - 1)); n > 0; --n)
      result += unit;
    at = close + 1;
  }
  return result;
}

// "pages FIRST LAST ECHO OK": the page lines from FIRST to LAST, every reply echoed as ECHO.
std::string pageLines(const std::vector<std::string>& args, const std::string& where) {
  if (args.size() != 4)
    throw TableError(where + ": pages FIRST LAST ECHO OK expected");
  const unsigned long first = std::stoul(args[0], nullptr, 0);
  const unsigned long last = std::stoul(args[1], nullptr, 0);
  if (first % 0x200 != 0 || last % 0x200 != 0 || first > last || last > 0x3800)
    throw TableError(where + ": page addresses are multiples of 0x200 from 0x0000 to 0x3800");
  std::string text;
  for (unsigned long address = first; address <= last; address += 0x200) {
    char line[96];
    std::snprintf(line, sizeof line, " | Address 0x%04lx written, devices ok = %s \n", address,
                  args[3].c_str());
    text += args[2] + line;
  }
  return text;
}

// "success N": the whole standard output of a run that programs N devices without a fault.
std::string successLines(const std::vector<std::string>& args, const std::string& where) {
  const bool number = args.size() == 1 && !args[0].empty() &&
                      std::all_of(args[0].begin(), args[0].end(), [](char c) {
                        return std::isdigit(static_cast<unsigned char>(c));
                      });
  if (!number || std::stoul(args[0]) == 0)
    throw TableError(where + ": success N expected, N the devices (1 or more)");
  const std::string echo(std::stoul(args[0]), 'o');
  const std::string count = echo + " | Device count = " + args[0] + "\n";
  return "1: {port} | {hex}\nSerial port opened successfully !\n" + echo +
         " | Bootloader entered.\n" + count +
         pageLines({"0x0000", "0x3800", echo, args[0]}, where) + count + "No errors. Bye.\n";
}

// The tags a table may carry; each has a text after ':'.
constexpr const char* kTagNames[] = {"virtual-only", "no-wine", "no-usb1",
                                     "no-usb16",     "chips",   "twice"};

// "tag NAME: TEXT".
ScenarioTag readTag(const std::string& rest, const std::string& where) {
  const std::size_t colon = rest.find(':');
  ScenarioTag tag{rest.substr(0, colon), ""};
  if (colon != std::string::npos)
    tag.text = rest.substr(colon + 1);
  tag.text.erase(0, tag.text.find_first_not_of(' '));
  if (std::find(std::begin(kTagNames), std::end(kTagNames), tag.name) == std::end(kTagNames))
    throw TableError(where + ": unknown tag " + tag.name);
  if (tag.text.empty())
    throw TableError(where + ": tag " + tag.name + ": TEXT expected (a reason, or the chips)");
  return tag;
}

// The placeholders of our builds for the scenario's chip, and what they stand for on the
// default chip.
struct ChipBuild {
  const char* placeholder;
  const char* onDefault;
  const char* prefix;  // on another chip: prefix, the chip's name, suffix
  const char* suffix;
};
constexpr ChipBuild kChipBuilds[] = {
    {"{boot-census}", "{firmware}/busflash-boot-census.elf", "{firmware}/busflash-boot-", ".elf"},
    {"{boot}", "{firmware}/busflash-boot.elf", "{firmware}/busflash-boot-", ".elf"},
    {"{app-fast}", "{firmware}/demo-app-fast.hex", "{firmware}/demo-app-", "-fast.hex"},
    {"{app}", "examples/demo.hex", "{firmware}/demo-app-", ".hex"},
};

bool namesChipBuild(const Scenario& s) {
  auto names = [](const std::string& text) {
    for (const ChipBuild& build : kChipBuilds)
      if (text.find(build.placeholder) != std::string::npos)
        return true;
    return false;
  };
  return names(s.hex) || std::any_of(s.simOptions.begin(), s.simOptions.end(), names) ||
         std::any_of(s.flasherArgs.begin(), s.flasherArgs.end(), names);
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

// The lines of want that standard error lacks, in order; a line break may come as "\r\n" (a
// Windows build under Wine).
std::string missingErrorLines(const std::vector<std::string>& want, const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream stream(err);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line.empty() || line.back() != '\r' ? line : line.substr(0, line.size() - 1));
  std::string missing;
  auto at = lines.begin();
  for (const std::string& line : want) {
    const auto found = std::find(at, lines.end(), line);
    if (found == lines.end()) {
      missing += "standard error lacks, in this order: " + line + "\n";
      continue;
    }
    at = found + 1;
  }
  return missing;
}

}  // namespace

std::vector<std::string> words(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> result;
  for (std::string word; stream >> word;)
    result.push_back(word);
  return result;
}

std::vector<Scenario> readTable(const std::string& path) {
  std::ifstream file(path);
  if (!file)
    throw TableError("cannot read " + path);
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
        throw TableError(where + ": scenario NAME expected");
      for (const Scenario& other : table)
        if (other.name == rest)
          throw TableError(where + ": scenario " + rest + " is already in the table");
      table.push_back(Scenario{});
      table.back().name = rest;
      table.back().number = static_cast<int>(table.size());
      table.back().line = lineNumber;
      continue;
    }
    if (table.empty())
      throw TableError(where + ": the table must begin with a scenario line");
    Scenario& s = table.back();
    if (key == "sim")
      s.simOptions = words(expandRuns(rest));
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
    else if (key == "err")
      s.err.push_back(expandRuns(rest));
    else if (key == "pages")
      s.out += pageLines(words(expandRuns(rest)), where);
    else if (key == "success")
      s.out += successLines(words(rest), where);
    else if (key == "tag") {
      const ScenarioTag tag = readTag(rest, where);
      if (s.tag(tag.name) != nullptr)
        throw TableError(where + ": scenario " + s.name + " already has the tag " + tag.name);
      s.tags.push_back(tag);
    } else
      throw TableError(where + ": unknown key " + key);
  }
  for (const Scenario& s : table) {
    const std::string where = path + ":" + std::to_string(s.line) + ": scenario " + s.name;
    if (!s.status || s.hex.empty() || s.out.empty())
      throw TableError(where + " needs hex, status and out lines");
    // {boot} and the like are the default chip's builds: a row for chips of its own names its own.
    if (s.tag("chips") != nullptr && namesChipBuild(s))
      throw TableError(where + " has a chips: tag, so it names its builds itself, not {boot}, " +
                       "{app} or {app-fast}");
  }
  return table;
}

const ScenarioTag* Scenario::tag(const std::string& wanted) const {
  for (const ScenarioTag& t : tags)
    if (t.name == wanted)
      return &t;
  return nullptr;
}

std::optional<Scenario> onChip(const Scenario& s, const std::string& chip) {
  // Written for its chips: as written on each of them, on no other.
  if (const ScenarioTag* chips = s.tag("chips"); chips != nullptr && !chip.empty()) {
    const std::vector<std::string> names = words(chips->text);
    if (std::find(names.begin(), names.end(), chip) == names.end())
      return std::nullopt;
    return s;
  }
  auto fill = [&](std::string text) {
    for (const ChipBuild& build : kChipBuilds)
      text = replaceAll(
          text, build.placeholder,
          chip.empty() ? std::string(build.onDefault) : build.prefix + chip + build.suffix);
    return text;
  };
  Scenario moved = s;
  for (std::string& option : moved.simOptions)
    option = fill(option);
  for (std::string& arg : moved.flasherArgs)
    arg = fill(arg);
  moved.hex = fill(moved.hex);
  moved.out = fill(moved.out);
  if (!chip.empty())
    moved.simOptions.insert(moved.simOptions.end(), {"--mcu", chip});
  return moved;
}

std::string fillPlaceholders(std::string text, const Scenario& s, const std::string& port,
                             const std::string& missingPort) {
  text = replaceAll(text, "{missing-port}", missingPort);
  text = replaceAll(text, "{port}", port);
  return replaceAll(text, "{hex}", s.hex);
}

std::string judge(const Scenario& s, const std::string& expectedOut, const CommandResult& result,
                  const SimSummary& summary, long long limitMs) {
  const std::uint8_t expectedStatus = static_cast<std::uint8_t>(*s.status);
  std::string failure;
  if (result.timedOut)
    failure = "hang: no end within " + std::to_string(limitMs) + " ms\n";
  else if (!result.exited())
    failure = describe(result).substr(0, describe(result).find('\n')) + "\n";
  else if (result.exitCode != expectedStatus)
    failure = "exit status " + std::to_string(result.exitCode) + ", expected " +
              std::to_string(expectedStatus) + " (" + std::to_string(*s.status) + ")\n";
  if (result.out != expectedOut)
    failure += "standard output differs: " + firstDifference(expectedOut, result.out);
  failure += missingErrorLines(s.err, result.err);
  if (result.exited() && result.exitCode == 0 && summary.number("acknowledged_runs") != 1)
    failure +=
        "exit status 0, but the simulator saw no run acknowledged throughout by every "
        "device\n  summary: " +
        summary.json + "\n";
  return failure;
}

std::string judgeVerdict(const Scenario& s, const CommandResult& result, const SimSummary& summary,
                         long long limitMs) {
  if (result.timedOut)
    return "hang: no end within " + std::to_string(limitMs) + " ms\n";
  if (!result.exited())
    return describe(result).substr(0, describe(result).find('\n')) + "\n";
  const bool success = *s.status == 0;
  if (success != (result.exitCode == 0))
    return "exit status " + std::to_string(result.exitCode) + ", but the table's verdict is " +
           (success ? "success" : "failure") + " (" + std::to_string(*s.status) + ")\n";
  if (success && summary.number("acknowledged_runs") != 1)
    return "exit status 0, but the simulator saw no run acknowledged throughout by every device\n";
  return "";
}
