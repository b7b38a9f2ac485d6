#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entry_bytes.h"

namespace {

using Setter = bool (*)(CommandLine& line, const char* value);

struct OptionRule {
  const char* name;
  const char* value;  // nullptr: a flag
  const char* help;   // a first %s stands for the build's entry bytes, a second for the refused
  Setter set;
};

bool fail(CommandLine& line, const char* format, const char* detail) {
  std::snprintf(line.problem, sizeof line.problem, format, detail);
  return false;
}

bool setExpect(CommandLine& line, const char* value) {
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (*value == '\0' || *end != '\0' || n < 1 || n > kMaxDevices)
    return fail(line, "--expect takes a number of devices from 1 to 64, not \"%s\"", value);
  line.options.expect = static_cast<int>(n);
  return true;
}

bool setEntry(CommandLine& line, const char* value) {
  char why[kEntryReasonSize];
  if (!readEntryOption("--entry-sequence", value, line.options.entry, why))
    return fail(line, "%s", why);
  return true;
}

bool setFast(CommandLine& line, const char*) {
  line.options.fast = true;
  return true;
}

bool setCensus(CommandLine& line, const char*) {
  line.options.census = true;
  return true;
}

bool setStrict(CommandLine& line, const char*) {
  line.options.strict = true;
  return true;
}

bool setReport(CommandLine& line, const char* value) {
  if (*value == '\0')
    return fail(line, "--report needs a file name%s", "");
  line.options.reportPath = value;
  return true;
}

constexpr OptionRule kOptions[] = {
    {"--expect", "N",
     "the line holds N devices (1-64): a count other than N stops the run before the first page "
     "(status -7), and a final count other than N is an error",
     setExpect},
    {"--entry-sequence", "B1,B2,B3,B4",
     "the four bytes in hex that bring the devices into their bootloader, for this run (this "
     "build's: %s); none may be %s",
     setEntry},
    {"--fast", nullptr,
     "with --expect: each pause and reply window become one window that ends as soon as the N "
     "answers are in and 1 ms passes with nothing more (20 ms after an entry reply of more than N "
     "bytes), at most as long as both; the drain ends after 20 ms of quiet; the finish keeps its "
     "full pause and window, as no window follows it to catch a late answer",
     setFast},
    {"--census", nullptr,
     "ask each device its index and tag after the count (two devices on one index, or more or "
     "fewer answers than devices counted, stop the run before the first page: status -9), and "
     "after the last page the first page each did not prove, named on standard error (one more "
     "error); the bootloader must take a census",
     setCensus},
    {"--report", "FILE",
     "after the run, append one line of JSON about it to FILE (when, what, every count, the "
     "status and the last line); FILE is a regular file, or a new one, never the HEX file or the "
     "port",
     setReport},
    {"--strict", nullptr,
     "refuse the HEX file (status 1, nothing sent, the port not opened) when standard error "
     "notes anything of it that is not taken as written; a bootloader merged at a boot section "
     "and the AVR EEPROM, fuse, lock and signature sections are let through",
     setStrict},
};

struct HelpLine {
  const char* left;
  const char* text;
};

constexpr HelpLine kOtherOptions[] = {
    {"--list", "print the serial ports the system knows, and exit"},
    {"-h, --help", "print this text, and exit"},
    {"--version", "print the version, and exit"},
};

constexpr HelpLine kStatuses[] = {
    {"0", "every device acknowledged every page and the counts matched"},
    {"1 to 31",
     "that many pages (or the final count, or --census's verdict) did not match the device "
     "count"},
    {"1", "the HEX file cannot be read, is a device, or --strict refuses it"},
    {"2", "a wrong command line: the arguments, an option or its value, or the report"},
    {"-1", "no such serial port; or a write to it failed"},
    {"-2",
     "the port cannot be opened (no permission, another program holds it, it is busflash's own "
     "terminal, it kept another speed; the reason is on standard error); or it went away during "
     "the run (unplugged, reset) or a read failed"},
    {"-3, -5, -6", "the port's settings or timeouts cannot be read or applied"},
    {"-4", "the devices stayed silent where they must answer"},
    {"-7", "--expect N: the count after entry was not N"},
    {"-8", "standard output or the report could not be written"},
    {"-9", "--census: two devices share an index, or the census found another number"},
    {"65 to 128", "the entry reply was longer than 64 bytes: noise, not bootloaders"},
};

const OptionRule* findOption(const char* name, std::size_t length) {
  for (const OptionRule& rule : kOptions)
    if (std::strlen(rule.name) == length && std::strncmp(rule.name, name, length) == 0)
      return &rule;
  return nullptr;
}

// Writes text from the given column on, its words wrapped to stay within 96 columns.
void printWrapped(const char* text, int indent) {
  constexpr int kWidth = 96;
  int column = indent;
  for (const char* word = text; *word != '\0';) {
    const int length = static_cast<int>(std::strcspn(word, " "));
    if (column > indent && column + 1 + length > kWidth) {
      std::printf("\n%*s", indent, "");
      column = indent;
    } else if (column > indent) {
      std::putchar(' ');
      ++column;
    }
    std::printf("%.*s", length, word);
    column += length;
    word += length;
    while (*word == ' ')
      ++word;
  }
  std::putchar('\n');
}

bool is(const char* arg, const char* option) {
  return std::strcmp(arg, option) == 0;
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine line;
  const auto refuse = [&line](const char* format, const char* detail) {
    line.action = CommandLine::Action::kBadOption;
    fail(line, format, detail);
    return line;
  };
  // As GNU tools take them: options before, between or after the two arguments, until "--";
  // a lone "-" is an argument. The first option that is wrong, or --help or --version, decides.
  const char* arguments[2] = {};
  int argumentCount = 0;
  bool optionsEnded = false;
  bool list = false;
  bool otherOptions = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      if (argumentCount < 2)
        arguments[argumentCount] = arg;
      ++argumentCount;
      continue;
    }
    if (is(arg, "--")) {
      optionsEnded = true;
      continue;
    }
    if (is(arg, "-h") || is(arg, "--help")) {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (is(arg, "--version")) {
      line.action = CommandLine::Action::kVersion;
      return line;
    }
    if (is(arg, "--list")) {
      list = true;
      continue;
    }
    // A single dash starts no option of ours but -h.
    const char* equals = arg[1] == '-' ? std::strchr(arg, '=') : nullptr;
    const std::size_t nameLength =
        equals != nullptr ? static_cast<std::size_t>(equals - arg) : std::strlen(arg);
    const OptionRule* rule = arg[1] == '-' ? findOption(arg, nameLength) : nullptr;
    if (rule == nullptr)
      return refuse("unknown option %s (see --help)", arg);
    const char* value = "";
    if (rule->value != nullptr && equals != nullptr) {
      value = equals + 1;
    } else if (rule->value != nullptr && i + 1 < argc) {
      value = argv[++i];
    } else if (rule->value != nullptr || equals != nullptr) {
      return refuse(rule->value != nullptr ? "%s needs a value" : "%s takes no value", rule->name);
    }
    if (!rule->set(line, value)) {
      line.action = CommandLine::Action::kBadOption;
      return line;
    }
    otherOptions = true;
  }
  if (list) {
    if (argumentCount > 0 || otherOptions)
      return refuse("--list takes no port, file or other option%s", "");
    line.action = CommandLine::Action::kList;
    return line;
  }
  if (line.options.fast && line.options.expect == 0)
    return refuse("--fast needs --expect N: a window can only end early on answers it expects%s",
                  "");
  if (argumentCount != 2) {
    line.action = CommandLine::Action::kUsage;
    return line;
  }
  line.port = arguments[0];
  line.hexFile = arguments[1];
  return line;
}

void printHelp(const char* program) {
  std::printf(
      "usage: %s [options] <port> <hex-filename>\n"
      "       %s --list | --help | --version\n"
      "\n"
      "Programs the firmware in an Intel HEX file into every device on one serial line, each\n"
      "running the serial bootloader, and checks that every device took every page.\n"
      "\n"
      "Options may come before or after the two arguments; -- ends them. Why a run failed is\n"
      "told on standard error.\n"
      "\n"
      "Options:\n",
      program, program);
  constexpr std::uint8_t kBuildEntry[kEntryByteCount] = {BUSFLASH_ENTRY_SEQUENCE};
  char entry[kEntryTextSize];
  formatEntryBytes(kBuildEntry, entry);
  char refused[kRefusedTextSize];
  formatRefusedEntryBytes(refused);
  for (const OptionRule& rule : kOptions) {
    char help[512];
    std::snprintf(help, sizeof help, rule.help, entry, refused);
    char left[48];
    std::snprintf(left, sizeof left, "  %s%s%s", rule.name, rule.value != nullptr ? " " : "",
                  rule.value != nullptr ? rule.value : "");
    std::printf("%-32s", left);
    printWrapped(help, 32);
  }
  for (const HelpLine& other : kOtherOptions) {
    std::printf("  %-30s", other.left);
    printWrapped(other.text, 32);
  }
  std::fputs("\nExit status:\n", stdout);
  for (const HelpLine& status : kStatuses) {
    std::printf("  %-12s", status.left);
    printWrapped(status.text, 14);
  }
  std::fputs(
      "A POSIX shell shows a negative status modulo 256 (-4 as 252).\n"
      "\n"
      "One line carries at most 64 devices. The manual: man busflash.\n",
      stdout);
}
