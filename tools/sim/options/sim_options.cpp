/*
 * Turns the simulator's command line into a SimOptions from one table whose rows hold an option's
 * name, value form, engine, help text and setter. parseSimOptions gives the rows to CLI11, which
 * only splits the arguments into options and values. It then replays them in the order given
 * through the setters, which check each value's form and range and store it. Checks that need
 * several options, such as a device number against --devices, wait until every option is read,
 * because options may come in any order. simHelp prints the same rows, so a new row is parsed,
 * checked for its engine and documented at once.
 */
#include "sim_options.h"

#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "entry_bytes.h"
#include "mcu_chips.h"
#include "mcus_of_line.h"

namespace {

using Setter = std::function<bool(SimOptions&, const std::string&)>;

// Which engine an option is for: the protocol model's devices, the simulated MCUs (--firmware),
// or either. The parser refuses an option the engine of the run does not take.
enum class Engine { kModel, kMcus, kBoth };

// One row of the table. The setter returns false to refuse a value, and parseSimOptions then
// builds the message from the name and the value. A setter may have stored part of the value
// before it refuses, because the half-filled SimOptions is then dropped.
struct OptionRule {
  const char* name;
  const char* value;  // nullptr: a flag without a value
  Engine engine;
  const char* help;
  Setter set;
};

// Decimal, or hexadecimal after 0x; the whole text must be the number.
bool parseNumber(const std::string& text, long min, long max, long& out) {
  // strtol would turn an empty text into 0 with end on the terminator, so without this test it
  // would pass as the number 0.
  if (text.empty())
    return false;
  char* end = nullptr;
  // The base is chosen here and not left to strtol, whose base 0 would read 010 as octal 8; here
  // it is 10. A bare "0x" is too short to count as hexadecimal, so it is read in base 10, stops at
  // the x and is refused.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // A number too large for long comes back clamped to LONG_MIN or LONG_MAX, so the range check
  // below has to refuse it; that works while min and max lie inside those two.
  const long value = std::strtol(text.c_str(), &end, hex ? 16 : 10);
  if (end == nullptr || *end != '\0' || value < min || value > max)
    return false;
  // out is written only on success, so a caller's default survives a refused text.
  out = value;
  return true;
}

// Makes the setter for a numeric field directly in SimOptions. The field pointer and the limits
// are captured by value, since the setter lives on in the table after this call. The limits must
// fit T, because the cast does not check.
template <typename T>
Setter number(T SimOptions::*field, long min, long max) {
  return [=](SimOptions& o, const std::string& v) {
    long n = 0;
    if (!parseNumber(v, min, max, n))
      return false;
    o.*field = static_cast<T>(n);
    return true;
  };
}

// The same for an int inside bus.faults, which a pointer to a member of SimOptions cannot name.
Setter faultNumber(int BusFaults::*field, long min, long max) {
  return [=](SimOptions& o, const std::string& v) {
    long n = 0;
    if (!parseNumber(v, min, max, n))
      return false;
    o.bus.faults.*field = static_cast<int>(n);
    return true;
  };
}

// Reads a comma-separated list, each item by parseNumber's rules: "1,0x6F" gives 1 and 111, while
// "1,,2" fails on its empty item. out is cleared first, so a second list replaces the first
// instead of adding to it. After a refusal out may hold the items read so far.
bool parseBytes(const std::string& text, std::vector<std::uint8_t>& out) {
  std::stringstream list(text);
  std::string item;
  out.clear();
  while (std::getline(list, item, ',')) {
    long n = 0;
    if (!parseNumber(item, 0, 255, n))
      return false;
    out.push_back(static_cast<std::uint8_t>(n));
  }
  // An empty text never enters the loop, so it is refused here.
  return !out.empty();
}

// A page by its index (0-28) or its address (0x0000-0x3800, a multiple of 0x200).
bool parsePage(const std::string& text, int& page) {
  long n = 0;
  if (!parseNumber(text, 0, kProgrammedEnd - kPageSize, n))
    return false;
  // Index and address cannot be confused: the smallest address after 0 is 0x200, far above the
  // last index, and 0 is page 0 either way. So 28 is page 28, and 0x3800 is 14336 / 512, page 28
  // too. 29 is no index and no multiple of 512, so it is refused.
  if (n < static_cast<long>(kPageCount)) {
    page = static_cast<int>(n);
    return true;
  }
  if (n % static_cast<long>(kPageSize) != 0)
    return false;
  page = static_cast<int>(n / static_cast<long>(kPageSize));
  return true;
}

// Makes the setter for a page field in bus.faults. A later use of the option replaces the page.
Setter pageOption(int BusFaults::*field) {
  return [=](SimOptions& o, const std::string& v) { return parsePage(v, o.bus.faults.*field); };
}

// A message the devices answer, by its name in the timing file.
bool parseAnswered(const std::string& text, MessageKind& kind) {
  // Only these four kinds are accepted. The names must match exactly, and kind keeps its value
  // when none does.
  for (MessageKind k :
       {MessageKind::kEntry, MessageKind::kCount, MessageKind::kPage, MessageKind::kFinish}) {
    if (text == messageKindName(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

// Cuts at every separator and keeps empty parts, so n separators give n + 1 parts and an empty
// text gives one empty part. Callers can therefore check the form by counting: "1:entry:" has
// three parts, and the empty last one is refused when it is read as a number.
std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(text.substr(from));
  return parts;
}

// MCU:MESSAGE, the start of every line fault: an MCU from 1 and a message the devices answer,
// entry, count, finish or a PAGE for that page's frame.
bool parseFaultTarget(const std::string& mcu, const std::string& message, McuLineFault& fault) {
  long n = 0;
  // This holds only the protocol's limit. Whether the line really has that many MCUs is checked in
  // checkMcuOptions, since --devices may come later on the command line.
  if (!parseNumber(mcu, 1, kMaxDevices, n))
    return false;
  fault.mcu = static_cast<int>(n);
  // The word "page" is a valid kind but does not say which page, so it falls through to parsePage,
  // which refuses it as no number. "2:0x400" also ends there and means page 2 for MCU 2.
  if (parseAnswered(message, fault.kind) && fault.kind != MessageKind::kPage)
    return true;
  fault.kind = MessageKind::kPage;
  return parsePage(message, fault.page);
}

// Sets the upper limit for OFFSET in a line fault. The default case serves count and finish, for
// which only offset 0 is in range.
std::size_t messageSize(MessageKind kind) {
  switch (kind) {
    case MessageKind::kEntry:
      return sizeof kEntrySequence;
    case MessageKind::kPage:
      return kFrameSize;
    default:
      return 1;
  }
}

// MCU:MESSAGE:OFFSET, then VALUE when damaging; MCU:MESSAGE:B,B,... when inserting, with MS
// before the bytes when inserting after the message.
Setter lineFault(LineFaultType type) {
  // One setter serves the four line fault options, told apart by the captured type. The fault is
  // built in a local and joins the list only when every part has been read.
  return [=](SimOptions& o, const std::string& v) {
    const std::vector<std::string> parts = splitAt(v, ':');
    McuLineFault fault;
    fault.type = type;
    const bool fourParts = type == LineFaultType::kDamage || type == LineFaultType::kInsertAfter;
    // The number of parts must be tested first, because it makes the parts[...] reads here and
    // below valid. The byte lists use commas, so splitting at the colons leaves them whole.
    if (parts.size() != (fourParts ? 4u : 3u) || !parseFaultTarget(parts[0], parts[1], fault))
      return false;
    long n = 0;
    if (type == LineFaultType::kInsertAfter) {
      if (!parseNumber(parts[2], 0, 1000, n) || !parseBytes(parts[3], fault.bytes))
        return false;
      fault.afterMs = static_cast<int>(n);
    } else if (type == LineFaultType::kInsert) {
      if (!parseBytes(parts[2], fault.bytes))
        return false;
    } else {
      // Only damage and drop reach this. The limit depends on fault.kind, which parseFaultTarget
      // must have set before: "1:count:0" passes, and "1:count:1" does not, because that message
      // is one byte long.
      if (!parseNumber(parts[2], 0, static_cast<long>(messageSize(fault.kind)) - 1, n))
        return false;
      fault.offset = static_cast<std::size_t>(n);
    }
    if (type == LineFaultType::kDamage) {
      if (!parseNumber(parts[3], 0, 255, n))
        return false;
      fault.value = static_cast<std::uint8_t>(n);
    }
    // Appending is what makes these options repeatable; the faults stay in command line order.
    o.mcu.lineFaults.push_back(fault);
    return true;
  };
}

// KIND:MS, a time for every message of one kind the devices answer.
Setter msByKind(std::array<int, kMessageKinds> SimOptions::*field) {
  // The kind is the index into the array, so "page:50" sets only the page entry to 50 and leaves
  // the other kinds as they were. Repeating a kind replaces its time.
  return [=](SimOptions& o, const std::string& v) {
    const std::size_t colon = v.find(':');
    MessageKind kind{};
    long ms = 0;
    // The test for a missing colon has to come first: npos + 1 wraps to 0, and the last substr
    // would then read the whole text as the time.
    if (colon == std::string::npos || !parseAnswered(v.substr(0, colon), kind) ||
        !parseNumber(v.substr(colon + 1), 0, 10000, ms))
      return false;
    (o.*field)[static_cast<std::size_t>(kind)] = static_cast<int>(ms);
    return true;
  };
}

// A signal by its name without SIG; 0 for one the simulator does not send.
int signalNamed(const std::string& name) {
  // The names are matched exactly and in capitals, so "SIGINT" and "int" are both refused. 0 can
  // stand for no match because signal numbers are positive.
  const std::pair<const char*, int> names[] = {
      {"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT},
      {"ALRM", SIGALRM}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"KILL", SIGKILL}};
  for (const auto& [text, number] : names)
    if (name == text)
      return number;
  return 0;
}

// Makes the setter for a path. Only emptiness is refused here; whether the file can be opened is
// not tested.
Setter text(std::string SimOptions::*field) {
  return [=](SimOptions& o, const std::string& v) {
    o.*field = v;
    return !v.empty();
  };
}

// The table is built on the first call and then kept, so the pointers to its rows that
// parseSimOptions stores stay valid. The order of the rows is the order of the help text.
const std::vector<OptionRule>& optionTable() {
  static const std::vector<OptionRule> table = {
      {"--devices", "N", Engine::kBoth,
       "devices on the line, 1-65 (default 3; the protocol allows 64)",
       [](SimOptions& o, const std::string& v) {
         long n = 0;
         // One more than the protocol's limit is allowed on purpose, so that a line with too many
         // devices can be simulated. The options that name a device stop at kMaxDevices, so device
         // 65 cannot be given a fault.
         if (!parseNumber(v, 1, kMaxDevices + 1, n))
           return false;
         o.bus.devices = static_cast<int>(n);
         return true;
       }},
      {"--entry", "B1,B2,B3,B4", Engine::kBoth,
       "the entry sequence the devices wait for, four bytes in hex as busflash --entry-sequence "
       "takes them, none of them 6E, 6F, 70, 72 or F8 (default: the flasher's)",
       [](SimOptions& o, const std::string& v) {
         std::uint8_t bytes[kEntryByteCount];
         // bytes has no value until parseEntryBytes succeeds, so entryBytesRefusal must stay
         // second. It returns nullptr when the sequence is allowed.
         if (!parseEntryBytes(v.c_str(), bytes) || entryBytesRefusal(bytes) != nullptr)
           return false;
         std::copy(std::begin(bytes), std::end(bytes), o.bus.entry.begin());
         return true;
       }},
      {"--delay-ms", "MS", Engine::kModel,
       "pause between a message's last byte and the reply (default 2)",
       number(&SimOptions::delayMs, 0, 10000)},
      {"--verify", "FILE.hex", Engine::kBoth,
       "at the end, fail unless every device holds FILE's image below 0x3A00 (0xFF where it sets "
       "nothing), as srecord's library reads it, every record type followed",
       text(&SimOptions::verifyPath)},
      {"--timing", "FILE", Engine::kBoth,
       "write one CSV line per message received: kind, page address, first and last byte and "
       "reply, in microseconds since start; then an exit line when the command has ended",
       text(&SimOptions::timingPath)},
      {"--summary", "FILE", Engine::kBoth,
       "at the end, write one line of JSON to FILE: the runs seen and acknowledged, the "
       "protocol violations, each device's pages and flash, and the checks of the terminal",
       text(&SimOptions::summaryPath)},
      {"--link", "PATH", Engine::kBoth,
       "make PATH a symbolic link to the terminal while the simulator runs; {port} is then PATH",
       text(&SimOptions::linkPath)},
      {"--entry-silent", "N", Engine::kModel,
       "fault: no reply to the first N entry attempts of a run (1 or 2)",
       faultNumber(&BusFaults::entrySilentAttempts, 0, 1000)},
      {"--entry-reply-bytes", "N", Engine::kModel,
       "fault: answer every entry attempt with N bytes (more than 64 is taken for noise)",
       faultNumber(&BusFaults::entryReplyBytes, 0, 4096)},
      {"--nak", "DEVICE:PAGE", Engine::kModel,
       "fault: device DEVICE (from 1) does not acknowledge PAGE; repeatable",
       [](SimOptions& o, const std::string& v) {
         // DEVICE is only held to the protocol's limit here; parseSimOptions compares it with
         // --devices once all options are read.
         const std::size_t colon = v.find(':');
         long device = 0;
         int page = 0;
         if (colon == std::string::npos ||
             !parseNumber(v.substr(0, colon), 1, kMaxDevices, device) ||
             !parsePage(v.substr(colon + 1), page))
           return false;
         o.bus.faults.naks.emplace_back(static_cast<int>(device), page);
         return true;
       }},
      {"--silent-from-page", "PAGE", Engine::kBoth, "fault: no reply at all from PAGE on",
       pageOption(&BusFaults::silentFromPage)},
      {"--final-count", "N", Engine::kModel, "fault: N acknowledgements answer the finish command",
       faultNumber(&BusFaults::finalCount, 0, 128)},
      {"--count-no-ack", nullptr, Engine::kModel,
       "fault: the devices answer the count request with '?' instead of an acknowledgement",
       [](SimOptions& o, const std::string&) {
         o.bus.faults.countNoAck = true;
         return true;
       }},
      {"--ack", "BYTE", Engine::kModel, "fault: the devices acknowledge with BYTE instead of 0x6F",
       [](SimOptions& o, const std::string& v) {
         long n = 0;
         if (!parseNumber(v, 0, 255, n))
           return false;
         o.bus.faults.ack = static_cast<std::uint8_t>(n);
         return true;
       }},
      {"--noise", "B,B,...", Engine::kModel, "fault: append these bytes (none 0x6F) to every reply",
       [](SimOptions& o, const std::string& v) {
         std::vector<std::uint8_t>& noise = o.bus.faults.noise;
         if (!parseBytes(v, noise))
           return false;
         // An acknowledgement among the noise would change how many of them a reply carries, so
         // the list is refused as a whole.
         for (std::uint8_t b : noise)
           if (b == kAck)
             return false;
         return true;
       }},
      {"--unplug-after-page", "PAGE", Engine::kModel,
       "fault: close the terminal after answering PAGE", pageOption(&BusFaults::unplugAfterPage)},
      {"--page-reply-bytes", "PAGE:N", Engine::kModel,
       "fault: answer PAGE with N acknowledgements, 1-4096",
       [](SimOptions& o, const std::string& v) {
         // There is one such page, not a list: a second use of the option replaces both the page
         // and the count.
         const std::size_t colon = v.find(':');
         long n = 0;
         if (colon == std::string::npos || !parsePage(v.substr(0, colon), o.bus.faults.floodPage) ||
             !parseNumber(v.substr(colon + 1), 1, 4096, n))
           return false;
         o.bus.faults.floodBytes = static_cast<int>(n);
         return true;
       }},
      {"--reply-delay", "KIND:MS", Engine::kModel,
       "fault: pause MS before answering every KIND message (entry, count, page or finish) "
       "instead of --delay-ms; repeatable",
       msByKind(&SimOptions::replyDelayMs)},
      {"--extra-ack", "KIND:MS", Engine::kModel,
       "fault: one acknowledgement more answers every KIND message (entry, count, page or "
       "finish), MS after its last byte; repeatable",
       msByKind(&SimOptions::extraAckMs)},
      {"--babble", "MS", Engine::kModel,
       "fault: a byte of noise every MS ms (1-1000) from the start until the first entry "
       "sequence arrives, as a device that babbles through the drain",
       number(&SimOptions::babbleMs, 1, 1000)},
      {"--adapter-latency", "MS", Engine::kBoth,
       "deliver what the devices send as a USB adapter does (FTDI full speed): a packet when its "
       "62 data bytes are full or its latency timer of MS ms (1-255) runs out, at the next 1 ms "
       "USB frame",
       number(&SimOptions::adapterLatencyMs, 1, 255)},
      {"--unplug-on", "KIND", Engine::kBoth,
       "fault: the devices fall silent when the first KIND message (entry, count, page or "
       "finish) arrives, and the terminal closes 10 ms later, that message unanswered",
       [](SimOptions& o, const std::string& v) {
         MessageKind kind{};
         if (!parseAnswered(v, kind))
           return false;
         o.unplugOn = kind;
         return true;
       }},
      {"--kill-after-page", "SIGNAL:PAGE", Engine::kModel,
       "fault: send SIGNAL (INT, TERM, HUP, QUIT, ALRM, USR1, USR2 or KILL) to the command once "
       "PAGE is answered",
       [](SimOptions& o, const std::string& v) {
         const std::size_t colon = v.find(':');
         if (colon == std::string::npos || !parsePage(v.substr(colon + 1), o.killAfterPage))
           return false;
         // signalNamed gives 0 for an unknown name, which refuses the whole value, so a page is
         // never accepted without a signal to send.
         o.killSignal = signalNamed(v.substr(0, colon));
         return o.killSignal != 0;
       }},
      {"--junk-at-start", "N", Engine::kBoth,
       "fault: N bytes of noise (none of them an acknowledgement) wait on the line when the "
       "command starts, as from an adapter that buffered noise",
       number(&SimOptions::junkAtStart, 1, 16384)},
      {"--random-replies", "SEED", Engine::kModel,
       "fault: replace every reply by 1-24 random bytes, about half of them acknowledgements, "
       "drawn from SEED (the same SEED, the same replies)",
       [](SimOptions& o, const std::string& v) {
         long seed = 0;
         if (!parseNumber(v, 1, 0x7FFFFFFF, seed))
           return false;
         o.randomSeed = static_cast<std::uint32_t>(seed);
         return true;
       }},
      {"--firmware", "FILE.elf", Engine::kBoth,
       "run every device as this firmware on a simulated MCU (simavr), from its reset vector (a "
       "bootloader's boot section), instead of the protocol model; FILE,FILE,... gives each MCU "
       "its own",
       [](SimOptions& o, const std::string& v) {
         // A path that is not empty is what parseSimOptions later takes as the choice of simulated
         // MCUs over the model. A list of files is kept here as one text, not split.
         o.mcu.firmwarePath = v;
         return !v.empty();
       }},
      {"--mcu", "NAME", Engine::kMcus,
       "with --firmware: the MCU simavr simulates, one of " BUSFLASH_MCU_CHIP_CHOICES
       ", at 16 MHz; NAME,NAME,... gives each MCU its own",
       [](SimOptions& o, const std::string& v) {
         // The name is stored as typed and not compared with the known chips here.
         o.mcu.mcu = v;
         return !v.empty();
       }},
      {"--indexes", "N,N,...", Engine::kMcus,
       "with --firmware: each MCU's EEPROM byte 0, 0-255 (default 0 ... devices - 1), which our "
       "bootloader takes as its device index; 255 is the erased byte, read as index 0; equal "
       "indexes make answers collide",
       [](SimOptions& o, const std::string& v) {
         // The bytes go through a local because parseBytes fills a vector of uint8_t, and assign
         // then copies them into the option's own vector. Equal indexes are accepted, and a second
         // list replaces the first.
         std::vector<std::uint8_t> bytes;
         if (!parseBytes(v, bytes))
           return false;
         o.mcu.indexes.assign(bytes.begin(), bytes.end());
         return true;
       }},
      {"--app", "FILE.hex", Engine::kMcus,
       "with --firmware: preload this application below the boot section and start the command "
       "once every MCU runs it",
       [](SimOptions& o, const std::string& v) {
         o.mcu.appPath = v;
         return !v.empty();
       }},
      {"--corrupt", "DEVICE:PAGE", Engine::kMcus,
       "with --firmware: fault: MCU DEVICE (from 1) receives one data byte of PAGE with a bit "
       "flipped, as on a noisy line",
       [](SimOptions& o, const std::string& v) {
         const std::size_t colon = v.find(':');
         long device = 0;
         if (colon == std::string::npos ||
             !parseNumber(v.substr(0, colon), 1, kMaxDevices, device) ||
             !parsePage(v.substr(colon + 1), o.mcu.corruptPage))
           return false;
         o.mcu.corruptDevice = static_cast<int>(device);
         return true;
       }},
      {"--damage", "MCU:MESSAGE:OFFSET:VALUE", Engine::kMcus,
       "with --firmware: fault: MCU (from 1) alone receives byte OFFSET (from 0) of MESSAGE as "
       "VALUE; MESSAGE is entry, count, finish or a PAGE for that page's frame, the first one "
       "sent; repeatable",
       lineFault(LineFaultType::kDamage)},
      {"--drop", "MCU:MESSAGE:OFFSET", Engine::kMcus,
       "with --firmware: fault: MCU alone misses byte OFFSET of MESSAGE; repeatable",
       lineFault(LineFaultType::kDrop)},
      {"--insert", "MCU:MESSAGE:B,B,...", Engine::kMcus,
       "with --firmware: fault: MCU alone receives these bytes just before MESSAGE (the line "
       "carries them for their byte times); repeatable",
       lineFault(LineFaultType::kInsert)},
      {"--insert-after", "MCU:MESSAGE:MS:B,B,...", Engine::kMcus,
       "with --firmware: fault: MCU alone receives these bytes MS ms (0-1000; 0: at once) after "
       "the last byte of MESSAGE; repeatable",
       lineFault(LineFaultType::kInsertAfter)},
      {"--lock-app", "MCU", Engine::kMcus,
       "with --firmware: fault: SPM cannot change MCU's (from 1) application section, as with "
       "boot lock bits BLB0 in mode 2 or 3: its page erases and writes do nothing; --verify "
       "passes over it; repeatable",
       [](SimOptions& o, const std::string& v) {
         // Each use adds one MCU to the list; checkMcuOptions later refuses one beyond the end of
         // the line.
         long n = 0;
         if (!parseNumber(v, 1, kMaxDevices, n))
           return false;
         o.mcu.lockedApps.push_back(static_cast<int>(n));
         return true;
       }},
      {"--stuck", "MCU:ADDRESS:BIT", Engine::kMcus,
       "with --firmware: fault: bit BIT (0-7) of MCU's flash byte ADDRESS (below 0x3A00) stays 1 "
       "after every write, a cell that does not program; --verify passes over that MCU; "
       "repeatable",
       [](SimOptions& o, const std::string& v) {
         const std::vector<std::string> parts = splitAt(v, ':');
         long mcu = 0;
         long address = 0;
         long bit = 0;
         // The count of three guards the reads of parts. The address ends at 0x39FF, the last byte
         // of the programmed pages, so "2:0x39FF:7" is the highest cell that MCU 2 can be given.
         if (parts.size() != 3 || !parseNumber(parts[0], 1, kMaxDevices, mcu) ||
             !parseNumber(parts[1], 0, static_cast<long>(kProgrammedEnd) - 1, address) ||
             !parseNumber(parts[2], 0, 7, bit))
           return false;
         o.mcu.stuckBits.push_back(
             {static_cast<int>(mcu), static_cast<std::uint32_t>(address), static_cast<int>(bit)});
         return true;
       }},
      {"--rs485-txen", "PIN", Engine::kMcus,
       "with --firmware: check the RS-485 transmit enable on PIN (D2 for PD2, D2- active low): on "
       "for every bit the MCU sends, off within a byte time after",
       [](SimOptions& o, const std::string& v) {
         // The length is tested before the characters, so v[0] and v[1] exist when they are read,
         // and v[2] only when there are three. "D2" gives port D, bit 2, active high; "D2-" gives
         // the same pin active low. Ports outside B to D and bits above 7 are refused.
         if (v.size() < 2 || v.size() > 3 || v[0] < 'B' || v[0] > 'D' || v[1] < '0' || v[1] > '7' ||
             (v.size() == 3 && v[2] != '-'))
           return false;
         o.mcu.txenPort = v[0];
         o.mcu.txenBit = v[1] - '0';
         o.mcu.txenActiveHigh = v.size() == 2;
         return true;
       }},
      {"--no-settings-check", nullptr, Engine::kBoth,
       "do not fail when the command leaves the terminal's settings changed (a flasher under "
       "Wine, which maps the Windows settings onto the terminal in its own way, cannot put "
       "them back exactly)",
       [](SimOptions& o, const std::string&) {
         o.checkSettings = false;
         return true;
       }},
      {"--protocol-timing", nullptr, Engine::kBoth,
       "print the flasher's wire bytes, pauses and reply windows as one line of JSON, and exit",
       [](SimOptions& o, const std::string&) {
         o.protocolTiming = true;
         return true;
       }},
      {"--help", nullptr, Engine::kBoth, "show this text",
       [](SimOptions& o, const std::string&) {
         // Only a mark for the caller: parsing goes on, so a mistake elsewhere on the command line
         // is still reported in place of the help.
         o.help = true;
         return true;
       }},
  };
  return table;
}

// What the MCUs of the line must agree on, once every option is read.
bool checkMcuOptions(SimOptions& o, std::string& error) {
  const BusFaults& f = o.bus.faults;
  // --devices and --silent-from-page serve both engines and are stored under bus, so the MCU
  // settings get their copies here. This must come before mcusOfLine and the checks below, which
  // read o.mcu.
  o.mcu.devices = o.bus.devices;
  o.mcu.silentFromPage = f.silentFromPage;
  // An empty list means the option was not given and leaves the default indexes. Otherwise there
  // must be one for each MCU: "0,1" with three devices is refused.
  if (!o.mcu.indexes.empty() && static_cast<int>(o.mcu.indexes.size()) != o.mcu.devices) {
    error = "--indexes names " + std::to_string(o.mcu.indexes.size()) + " devices, --devices " +
            std::to_string(o.mcu.devices);
    return false;
  }
  // The list is not used after the call. It is built here so that settings mcusOfLine refuses are
  // reported as a command line mistake, with its own text in error.
  std::vector<McuOfLine> mcus;
  if (!mcusOfLine(o.mcu, mcus, error))
    return false;
  // The setters could compare the MCU only with the protocol's limit. With --devices 2, "--drop
  // 3:entry:0" gets past its setter and is refused here.
  for (const McuLineFault& fault : o.mcu.lineFaults) {
    if (fault.mcu > o.mcu.devices) {
      error = "a line fault names MCU " + std::to_string(fault.mcu) + " of " +
              std::to_string(o.mcu.devices);
      return false;
    }
  }
  for (int mcu : o.mcu.lockedApps) {
    if (mcu > o.mcu.devices) {
      error =
          "--lock-app names MCU " + std::to_string(mcu) + " of " + std::to_string(o.mcu.devices);
      return false;
    }
  }
  for (const McuConfig::StuckBit& stuck : o.mcu.stuckBits) {
    if (stuck.mcu > o.mcu.devices) {
      error =
          "--stuck names MCU " + std::to_string(stuck.mcu) + " of " + std::to_string(o.mcu.devices);
      return false;
    }
  }
  if (o.mcu.corruptDevice > o.mcu.devices) {
    error = "--corrupt names device " + std::to_string(o.mcu.corruptDevice) + " of " +
            std::to_string(o.mcu.devices);
    return false;
  }
  return true;
}

// What CLI11 would read otherwise: a flag given a value, or NAME= with nothing after it, which it
// would take the next argument for.
std::string formRefusal(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // Returns the refusal for the first argument of a bad form, or an empty text when there is
    // none. The "=" is part of the comparison, so --insert is not found at the start of
    // --insert-after=.
    for (const OptionRule& rule : optionTable()) {
      const std::string name = rule.name;
      if (rule.value == nullptr && arg.rfind(name + "=", 0) == 0)
        return name + " takes no value";
      if (rule.value != nullptr && arg == name + "=")
        return "bad value for " + name + ": ";
    }
  }
  return {};
}

// The refusal for what CLI11 could not parse: mostly a value missing at the end.
std::string parseRefusal(const std::vector<std::string>& args, const CLI::ParseError& failure) {
  // Each option with a value takes exactly one, so a command line that ends in such an option's
  // name lacks that value. For other failures CLI11's own text is used.
  for (const OptionRule& rule : optionTable())
    if (rule.value != nullptr && !args.empty() && args.back() == rule.name)
      return std::string(rule.name) + " needs a value (" + rule.value + ")";
  return failure.what();
}

}  // namespace

// The order of the steps matters: the form is checked before CLI11 reads the arguments, the
// setters run in command line order, and the checks between options come last. error is cleared on
// the way by formRefusal's empty result.
std::optional<SimOptions> parseSimOptions(const std::vector<std::string>& args,
                                          std::string& error) {
  SimOptions options;
  // The flasher's own sequence is put in before any option is read, so --entry simply overwrites
  // it.
  std::copy(std::begin(kEntrySequence), std::end(kEntrySequence), options.bus.entry.begin());
  // After --, the command and its arguments, whatever they look like.
  const auto dashes = std::find(args.begin(), args.end(), std::string("--"));
  // Only what stands before the first -- is given to CLI11, so the command's own options cannot be
  // taken for the simulator's. Without a -- this is the whole command line.
  const std::vector<std::string> given(args.begin(), dashes);

  CLI::App app;
  app.allow_extras();   // refused below, in the simulator's own words
  app.set_help_flag();  // --help is an option of the table
  std::map<const CLI::Option*, const OptionRule*> rules;
  for (const OptionRule& rule : optionTable()) {
    // Each use of an option takes one value, and TakeAll keeps the values of all uses; by default
    // CLI11 refuses an option given more often than expected.
    CLI::Option* option = rule.value == nullptr
                              ? app.add_flag(rule.name)->disable_flag_override()
                              : app.add_option(rule.name)
                                    ->type_name(rule.value)
                                    ->expected(1)
                                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    option->description(rule.help);
    option->group(rule.engine == Engine::kModel  ? "protocol model"
                  : rule.engine == Engine::kMcus ? "MCUs"
                                                 : "either");
    // The way back from CLI11's option to the row with its setter, needed because parse_order
    // below lists only CLI11's options.
    rules[option] = &rule;
  }
  if (error = formRefusal(given); !error.empty())
    return std::nullopt;
  // CLI11's parse for a vector takes the arguments from the back, so they must be handed over in
  // reverse.
  std::vector<std::string> reversed(given.rbegin(), given.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& failure) {
    error = parseRefusal(given, failure);
    return std::nullopt;
  }
  // A bare word before -- ends here too, since no positional argument is defined. Only the first
  // one is named.
  if (const std::vector<std::string> unknown = app.remaining(); !unknown.empty()) {
    error = "unknown option " + unknown.front();
    return std::nullopt;
  }

  // In the order given: a later value of an option replaces an earlier one, and a repeatable
  // option collects them in order.
  std::map<const CLI::Option*, std::size_t> taken;
  // The first option of each engine is remembered and judged after the loop, because --firmware
  // may stand behind the options that depend on it.
  const OptionRule* firstMcuOnly = nullptr;
  const OptionRule* firstModelOnly = nullptr;
  for (const CLI::Option* option : app.parse_order()) {
    const OptionRule& rule = *rules.at(option);
    // parse_order has an entry for each use of an option, while results() holds all the values of
    // that option together, so taken counts how many have been used. For "--nak 1:0 --devices 4
    // --nak 2:5" the first --nak reads result 0, the second result 1, and --devices its own result
    // 0.
    const std::string value = rule.value == nullptr ? "" : option->results().at(taken[option]++);
    if (!rule.set(options, value)) {
      error = std::string("bad value for ") + rule.name + ": " + value;
      return std::nullopt;
    }
    if (rule.engine == Engine::kMcus && firstMcuOnly == nullptr)
      firstMcuOnly = &rule;
    if (rule.engine == Engine::kModel && firstModelOnly == nullptr)
      firstModelOnly = &rule;
  }
  // A -- with nothing behind it is a mistake, not a run without a command: that is asked for by
  // leaving out the --, and command then stays empty.
  if (dashes != args.end()) {
    options.command.assign(dashes + 1, args.end());
    if (options.command.empty()) {
      error = "no command after --";
      return std::nullopt;
    }
  }

  const bool mcus = !options.mcu.firmwarePath.empty();
  if (!mcus && firstMcuOnly != nullptr) {
    error = std::string(firstMcuOnly->name) + " needs --firmware: only simulated MCUs take it";
    return std::nullopt;
  }
  // Real firmware answers for itself: the model's reply faults cannot apply to it.
  if (mcus && firstModelOnly != nullptr) {
    error =
        "with --firmware the MCUs answer for themselves: of the faults, only --silent-from-page, "
        "--unplug-on, --corrupt, --damage, --drop, --insert, --insert-after, --lock-app and "
        "--stuck apply";
    return std::nullopt;
  }
  // These checks also fill in the MCU settings, so they run only for simulated MCUs, after it is
  // certain that no option of the model was given.
  if (mcus && !checkMcuOptions(options, error))
    return std::nullopt;
  // Compared here and not in the setter, since --devices may follow --nak. With simulated MCUs the
  // list is empty, because --nak has already been refused above.
  for (const auto& [device, page] : options.bus.faults.naks) {
    if (device > options.bus.devices) {
      error = "--nak names device " + std::to_string(device) + " of " +
              std::to_string(options.bus.devices);
      return std::nullopt;
    }
  }
  return options;
}

std::string simHelp() {
  std::string text =
      "usage: busflash-sim [options] [-- command args...]\n"
      "Simulates devices running the serial bootloader on one pseudo-terminal. With a command,\n"
      "runs it with {port} replaced by the terminal's name and ends with its exit status (or 40\n"
      "when a protocol check or the verification failed, 41 when the summary or the timing file\n"
      "could not be written); without one, prints the terminal's name and serves until\n"
      "interrupted. Its own messages go to standard error.\n"
      "Numbers are decimal or 0x-hexadecimal; PAGE is a page index 0-28 or address 0x0000-0x3800.\n"
      "\n";
  for (const OptionRule& rule : optionTable()) {
    std::string left = std::string("  ") + rule.name;
    if (rule.value != nullptr)
      left += std::string(" ") + rule.value;
    // The descriptions start at column 26, and at least one space must separate them from the
    // option. "  --stuck MCU:ADDRESS:BIT" has 25 characters and just fits; "  --insert
    // MCU:MESSAGE:B,B,..." has 30, so its description starts on the next line.
    if (left.size() < 26)
      left.resize(26, ' ');
    else
      left += "\n" + std::string(26, ' ');
    // Wrap the description to stay within 100 columns.
    std::stringstream words(rule.help);
    std::string word;
    std::string line = left;
    bool first = true;
    while (words >> word) {
      // The 1 is the space before the word. The first word is placed without this test and without
      // a space, because the padding already separates it from the option.
      if (!first && line.size() + 1 + word.size() > 100) {
        text += line + "\n";
        line = std::string(26, ' ') + word;
      } else {
        line += (first ? "" : " ") + word;
      }
      first = false;
    }
    // Writes the last line, which the loop leaves unfinished.
    text += line + "\n";
  }
  return text;
}
