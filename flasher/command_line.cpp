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
  const char* help;   // a %s stands for the build's entry bytes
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
  if (!parseEntryBytes(value, line.options.entry))
    return fail(line,
                "--entry-sequence takes four bytes in hex apart by commas, as 1B,42,46,4C, "
                "not \"%s\"",
                value);
  if (const char* why = entryBytesRefusal(line.options.entry))
    return fail(line, "--entry-sequence: %s, which no entry sequence may hold", why);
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
     "build's: %s); none may be 63, 6C, 6E, 6F, 70, 72 or F8",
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
     "notes data that is not sent or damaged records; data at 0x3A00-0x3FFF (a merged "
     "bootloader) and the AVR EEPROM, fuse, lock and signature sections are let through",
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
    {"2", "a wrong command line"},
    {"-1", "no such serial port"},
    {"-2",
     "the port cannot be opened (another program holds it, it is busflash's own terminal, "
     "no permission)"},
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
  if (argc == 2 && (is(argv[1], "-h") || is(argv[1], "--help"))) {
    line.action = CommandLine::Action::kHelp;
    return line;
  }
  if (argc == 2 && is(argv[1], "--version")) {
    line.action = CommandLine::Action::kVersion;
    return line;
  }
  if (argc == 2 && is(argv[1], "--list")) {
    line.action = CommandLine::Action::kList;
    return line;
  }
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (is(argv[i], "--")) {
      ++i;
      break;
    }
    const char* equals = std::strchr(argv[i], '=');
    const std::size_t nameLength =
        equals != nullptr ? static_cast<std::size_t>(equals - argv[i]) : std::strlen(argv[i]);
    const OptionRule* rule = findOption(argv[i], nameLength);
    if (rule == nullptr) {
      line.action = CommandLine::Action::kBadOption;
      fail(line, "unknown option %s (see --help)", argv[i]);
      return line;
    }
    const char* value = "";
    if (rule->value != nullptr && equals != nullptr) {
      value = equals + 1;
    } else if (rule->value != nullptr && i + 1 < argc) {
      value = argv[++i];
    } else if (rule->value != nullptr || equals != nullptr) {
      line.action = CommandLine::Action::kBadOption;
      fail(line, rule->value != nullptr ? "%s needs a value" : "%s takes no value", rule->name);
      return line;
    }
    if (!rule->set(line, value)) {
      line.action = CommandLine::Action::kBadOption;
      return line;
    }
  }
  if (line.options.fast && line.options.expect == 0) {
    line.action = CommandLine::Action::kBadOption;
    fail(line, "--fast needs --expect N: a window can only end early on answers it expects%s", "");
    return line;
  }
  if (argc - i != 2) {
    line.action = CommandLine::Action::kUsage;
    return line;
  }
  line.port = argv[i];
  line.hexFile = argv[i + 1];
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
      "Options:\n",
      program, program);
  constexpr std::uint8_t kBuildEntry[kEntryByteCount] = {BUSFLASH_ENTRY_SEQUENCE};
  char entry[kEntryTextSize];
  formatEntryBytes(kBuildEntry, entry);
  for (const OptionRule& rule : kOptions) {
    char help[512];
    std::snprintf(help, sizeof help, rule.help, entry);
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
