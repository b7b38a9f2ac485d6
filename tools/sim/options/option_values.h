#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bus_config.h"
#include "mcu_config.h"
#include "message_reader.h"

// The values of busflash-sim's options, each read whole: true and the value set when the text is
// one, false (and nothing to trust in the outputs) when it is not. Numbers are decimal, or
// hexadecimal after 0x.

// A number from min to max.
bool parseNumber(const std::string& text, long min, long max, long& out);

// B,B,...: one byte or more.
bool parseBytes(const std::string& text, std::vector<std::uint8_t>& out);

// N,N,...: one number from min to max or more.
bool parseNumbers(const std::string& text, long min, long max, std::vector<int>& out);

// A page by its index (0-28) or its address (0x0000-0x3800, a multiple of 0x200).
bool parsePage(const std::string& text, int& page);

// A message the devices answer, by its name in the timing file: one of answeredKinds().
bool parseAnswered(const std::string& text, MessageKind& kind);

// The names of the messages the devices answer, in the order of the run's rows: "entry, count,
// page, finish, census or last-census"; with pageByAddress the page frame is named as a PAGE
// instead, last: "entry, count, finish, census, last-census or a PAGE".
std::string answeredKinds(bool pageByAddress = false);

// DEVICE:PAGE, a device from 1 to 64 (--nak, --corrupt).
bool parseDevicePage(const std::string& text, int& device, int& page);

// PAGE:N, N from 1 to 4096 (--page-reply-bytes).
bool parsePageCount(const std::string& text, int& page, int& count);

// KIND:MS, a message the devices answer and 0-10000 ms (--reply-delay, --extra-ack).
bool parseKindMs(const std::string& text, MessageKind& kind, int& ms);

// SIGNAL:PAGE, a signal by its name without SIG: INT, TERM, HUP, QUIT, ALRM, USR1, USR2 or KILL
// (--kill-after-page).
bool parseSignalPage(const std::string& text, int& signal, int& page);

// A fault that reaches one MCU: MCU:MESSAGE:OFFSET:VALUE (damage), MCU:MESSAGE:OFFSET (drop),
// MCU:MESSAGE:B,B,... (insert) or MCU:MESSAGE:MS:B,B,... (insert after), MESSAGE entry, count,
// finish or a PAGE for that page's frame, OFFSET within that message. Sets fault.type too.
bool parseLineFault(LineFaultType type, const std::string& text, McuLineFault& fault);

// MCU:ADDRESS:BIT, an address below the pages' end and a bit 0-7 (--stuck).
bool parseStuckBit(const std::string& text, McuConfig::StuckBit& stuck);

// An RS-485 transmit-enable pin: a port B-D and a bit 0-7, as D2, and '-' after it when active
// low (--rs485-txen).
bool parseTxenPin(const std::string& text, char& port, int& bit, bool& activeHigh);
