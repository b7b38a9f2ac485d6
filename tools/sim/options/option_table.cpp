#include "option_table.h"

#include <algorithm>

#include "entry_bytes.h"
#include "mcu_chips.h"
#include "option_values.h"

namespace {

using Setter = OptionRule::Setter;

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

Setter faultNumber(int BusFaults::*field, long min, long max) {
  return [=](SimOptions& o, const std::string& v) {
    long n = 0;
    if (!parseNumber(v, min, max, n))
      return false;
    o.bus.faults.*field = static_cast<int>(n);
    return true;
  };
}

Setter pageOption(int BusFaults::*field) {
  return [=](SimOptions& o, const std::string& v) { return parsePage(v, o.bus.faults.*field); };
}

Setter lineFault(LineFaultType type) {
  return [=](SimOptions& o, const std::string& v) {
    McuLineFault fault;
    if (!parseLineFault(type, v, fault))
      return false;
    o.mcu.lineFaults.push_back(fault);
    return true;
  };
}

// KIND:MS, a time for every message of one kind the devices answer.
Setter msByKind(std::array<int, kMessageKinds> SimOptions::*field) {
  return [=](SimOptions& o, const std::string& v) {
    MessageKind kind{};
    int ms = 0;
    if (!parseKindMs(v, kind, ms))
      return false;
    (o.*field)[static_cast<std::size_t>(kind)] = ms;
    return true;
  };
}

// "63, 6C, 6E, 6F, 70, 72 or F8": the bytes no entry sequence may hold.
std::string refusedEntryBytes() {
  char text[kRefusedTextSize];
  formatRefusedEntryBytes(text);
  return text;
}

Setter text(std::string SimOptions::*field) {
  return [=](SimOptions& o, const std::string& v) {
    o.*field = v;
    return !v.empty();
  };
}

}  // namespace

std::string& valueRefusal() {
  static std::string why;
  return why;
}

const std::vector<OptionRule>& optionTable() {
  static const std::vector<OptionRule> table = {
      {"--devices", "N", Engine::kBoth,
       "devices on the line, 1-65 (default 3; the protocol allows 64)",
       [](SimOptions& o, const std::string& v) {
         long n = 0;
         if (!parseNumber(v, 1, kMaxDevices + 1, n))
           return false;
         o.bus.devices = static_cast<int>(n);
         return true;
       }},
      {"--entry", "B1,B2,B3,B4", Engine::kBoth,
       "the entry sequence the devices wait for, four bytes in hex as busflash --entry-sequence "
       "takes them, none of them " +
           refusedEntryBytes() + " (default: the flasher's)",
       [](SimOptions& o, const std::string& v) {
         std::uint8_t bytes[kEntryByteCount];
         char why[kEntryReasonSize];
         if (!readEntryOption("--entry", v.c_str(), bytes, why)) {
           valueRefusal() = why;
           return false;
         }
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
      {"--entry-banner", "TEXT", Engine::kModel,
       "fault: every device answers the entry sequence with TEXT instead of its acknowledgement, "
       "as a bootloader that greets with a banner",
       [](SimOptions& o, const std::string& v) {
         o.bus.faults.entryBanner = v;
         return !v.empty();
       }},
      {"--nak", "DEVICE:PAGE", Engine::kModel,
       "fault: device DEVICE (from 1) does not acknowledge PAGE; repeatable",
       [](SimOptions& o, const std::string& v) {
         int device = 0;
         int page = 0;
         if (!parseDevicePage(v, device, page))
           return false;
         o.bus.faults.naks.emplace_back(device, page);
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
         return parsePageCount(v, o.bus.faults.floodPage, o.bus.faults.floodBytes);
       }},
      {"--reply-delay", "KIND:MS", Engine::kModel,
       "fault: pause MS before answering every KIND message (" + answeredKinds() +
           ") instead of --delay-ms; repeatable",
       msByKind(&SimOptions::replyDelayMs)},
      {"--extra-ack", "KIND:MS", Engine::kModel,
       "fault: one acknowledgement more answers every KIND message (" + answeredKinds() +
           "), MS after its last byte; repeatable",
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
       "fault: the devices fall silent when the first KIND message (" + answeredKinds() +
           ") arrives, and the terminal closes 10 ms later, that message unanswered",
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
         return parseSignalPage(v, o.killSignal, o.killAfterPage);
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
      {"--firmware", "FILE", Engine::kBoth,
       "run every device as this firmware, an ELF file or Intel HEX, on a simulated MCU (simavr), "
       "from its reset vector (a bootloader's boot section, where its code starts), instead of "
       "the protocol model; FILE,FILE,... gives each MCU its own",
       [](SimOptions& o, const std::string& v) {
         o.mcu.firmwarePath = v;
         return !v.empty();
       }},
      {"--mcu", "NAME", Engine::kMcus,
       "with --firmware: the MCU simavr simulates, one of " BUSFLASH_MCU_CHIP_CHOICES
       ", at 16 MHz; NAME,NAME,... gives each MCU its own",
       [](SimOptions& o, const std::string& v) {
         o.mcu.mcu = v;
         return !v.empty();
       }},
      {"--indexes", "N,N,...", Engine::kBoth,
       "each device's index, 0-255 (default 0 ... devices - 1): with --firmware each MCU's "
       "EEPROM byte 0, which our bootloader takes as its index (255 is the erased byte, read as "
       "index 0); devices on one index answer in one slot, and their answers merge",
       [](SimOptions& o, const std::string& v) { return parseNumbers(v, 0, 255, o.bus.indexes); }},
      {"--tags", "T,T,...", Engine::kBoth,
       "each device's census tag, 0-1023 (default: one of each device's own; with --firmware "
       "the MCUs' EEPROM is erased there and our bootloader makes its own); with --firmware "
       "each MCU's EEPROM bytes 1 and 2, low byte first, 0-65535, where 1024 and above is none",
       [](SimOptions& o, const std::string& v) { return parseNumbers(v, 0, 65535, o.bus.tags); }},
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
         return parseDevicePage(v, o.mcu.corruptDevice, o.mcu.corruptPage);
       }},
      {"--damage", "MCU:MESSAGE:OFFSET:VALUE", Engine::kMcus,
       "with --firmware: fault: MCU (from 1) alone receives byte OFFSET (from 0) of MESSAGE as "
       "VALUE; MESSAGE is " +
           answeredKinds(true) + " for that page's frame, the first one sent; repeatable",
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
       "boot lock bits BLB0 in mode 2 or 3: its page erases and writes do nothing (--verify "
       "still holds it to the file); repeatable",
       [](SimOptions& o, const std::string& v) {
         long n = 0;
         if (!parseNumber(v, 1, kMaxDevices, n))
           return false;
         o.mcu.lockedApps.push_back(static_cast<int>(n));
         return true;
       }},
      {"--stuck", "MCU:ADDRESS:BIT", Engine::kMcus,
       "with --firmware: fault: bit BIT (0-7) of MCU's flash byte ADDRESS (below 0x3A00) stays 1 "
       "after every write, a cell that does not program (--verify still holds that MCU to the "
       "file); repeatable",
       [](SimOptions& o, const std::string& v) {
         McuConfig::StuckBit stuck;
         if (!parseStuckBit(v, stuck))
           return false;
         o.mcu.stuckBits.push_back(stuck);
         return true;
       }},
      {"--baud", "BAUD", Engine::kMcus,
       "with --firmware: the line's rate, 300-1000000 (default 1000000, busflash's): the "
       "command's bytes reach the MCUs one byte time apart, for a command that speaks to another "
       "bootloader at its rate; each MCU's UART runs at the rate its firmware sets",
       [](SimOptions& o, const std::string& v) {
         long n = 0;
         if (!parseNumber(v, 300, BUSFLASH_BAUD_RATE, n))
           return false;
         o.mcu.lineBaud = static_cast<std::uint32_t>(n);
         return true;
       }},
      {"--rs485-txen", "PIN", Engine::kMcus,
       "with --firmware: check the RS-485 transmit enable on PIN (D2 for PD2, D2- active low): on "
       "for every bit the MCU sends, off within a byte time after",
       [](SimOptions& o, const std::string& v) {
         return parseTxenPin(v, o.mcu.txenPort, o.mcu.txenBit, o.mcu.txenActiveHigh);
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
         o.help = true;
         return true;
       }},
  };
  return table;
}
