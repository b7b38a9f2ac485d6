#include "option_values.h"

#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <utility>

namespace {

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
  if (!parseNumber(mcu, 1, kMaxDevices, n))
    return false;
  fault.mcu = static_cast<int>(n);
  if (parseAnswered(message, fault.kind) && fault.kind != MessageKind::kPage)
    return true;
  fault.kind = MessageKind::kPage;
  return parsePage(message, fault.page);
}

std::size_t messageSize(MessageKind kind) {
  return step(kind).length;
}

}  // namespace

bool parseNumber(const std::string& text, long min, long max, long& out) {
  if (text.empty())
    return false;
  char* end = nullptr;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const long value = std::strtol(text.c_str(), &end, hex ? 16 : 10);
  if (end == nullptr || *end != '\0' || value < min || value > max)
    return false;
  out = value;
  return true;
}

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
  return !out.empty();
}

bool parseNumbers(const std::string& text, long min, long max, std::vector<int>& out) {
  out.clear();
  for (const std::string& item : splitAt(text, ',')) {
    long n = 0;
    if (!parseNumber(item, min, max, n))
      return false;
    out.push_back(static_cast<int>(n));
  }
  return true;
}

bool parsePage(const std::string& text, int& page) {
  long n = 0;
  if (!parseNumber(text, 0, kProgrammedEnd - kPageSize, n))
    return false;
  if (n < static_cast<long>(kPageCount)) {
    page = static_cast<int>(n);
    return true;
  }
  if (n % static_cast<long>(kPageSize) != 0)
    return false;
  page = static_cast<int>(n / static_cast<long>(kPageSize));
  return true;
}

bool parseAnswered(const std::string& text, MessageKind& kind) {
  for (const Step& row : kSteps) {
    if (row.answers != Answers::kNobody && text == row.name) {
      kind = row.kind;
      return true;
    }
  }
  return false;
}

std::string answeredKinds(bool pageByAddress) {
  std::vector<std::string> names;
  for (const Step& row : kSteps)
    if (row.answers != Answers::kNobody && !(pageByAddress && row.shape == Shape::kFrame))
      names.push_back(row.name);
  if (pageByAddress)
    names.push_back("a PAGE");
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

bool parseDevicePage(const std::string& text, int& device, int& page) {
  const std::size_t colon = text.find(':');
  long n = 0;
  if (colon == std::string::npos || !parseNumber(text.substr(0, colon), 1, kMaxDevices, n) ||
      !parsePage(text.substr(colon + 1), page))
    return false;
  device = static_cast<int>(n);
  return true;
}

bool parsePageCount(const std::string& text, int& page, int& count) {
  const std::size_t colon = text.find(':');
  long n = 0;
  if (colon == std::string::npos || !parsePage(text.substr(0, colon), page) ||
      !parseNumber(text.substr(colon + 1), 1, 4096, n))
    return false;
  count = static_cast<int>(n);
  return true;
}

bool parseKindMs(const std::string& text, MessageKind& kind, int& ms) {
  const std::size_t colon = text.find(':');
  long n = 0;
  if (colon == std::string::npos || !parseAnswered(text.substr(0, colon), kind) ||
      !parseNumber(text.substr(colon + 1), 0, 10000, n))
    return false;
  ms = static_cast<int>(n);
  return true;
}

bool parseSignalPage(const std::string& text, int& signal, int& page) {
  const std::pair<const char*, int> names[] = {
      {"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT},
      {"ALRM", SIGALRM}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"KILL", SIGKILL}};
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || !parsePage(text.substr(colon + 1), page))
    return false;
  for (const auto& [name, number] : names) {
    if (text.compare(0, colon, name) == 0) {
      signal = number;
      return true;
    }
  }
  return false;
}

bool parseLineFault(LineFaultType type, const std::string& text, McuLineFault& fault) {
  const std::vector<std::string> parts = splitAt(text, ':');
  fault.type = type;
  const bool fourParts = type == LineFaultType::kDamage || type == LineFaultType::kInsertAfter;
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
    if (!parseNumber(parts[2], 0, static_cast<long>(messageSize(fault.kind)) - 1, n))
      return false;
    fault.offset = static_cast<std::size_t>(n);
  }
  if (type == LineFaultType::kDamage) {
    if (!parseNumber(parts[3], 0, 255, n))
      return false;
    fault.value = static_cast<std::uint8_t>(n);
  }
  return true;
}

bool parseStuckBit(const std::string& text, McuConfig::StuckBit& stuck) {
  const std::vector<std::string> parts = splitAt(text, ':');
  long mcu = 0;
  long address = 0;
  long bit = 0;
  if (parts.size() != 3 || !parseNumber(parts[0], 1, kMaxDevices, mcu) ||
      !parseNumber(parts[1], 0, static_cast<long>(kProgrammedEnd) - 1, address) ||
      !parseNumber(parts[2], 0, 7, bit))
    return false;
  stuck = {static_cast<int>(mcu), static_cast<std::uint32_t>(address), static_cast<int>(bit)};
  return true;
}

bool parseTxenPin(const std::string& text, char& port, int& bit, bool& activeHigh) {
  if (text.size() < 2 || text.size() > 3 || text[0] < 'B' || text[0] > 'D' || text[1] < '0' ||
      text[1] > '7' || (text.size() == 3 && text[2] != '-'))
    return false;
  port = text[0];
  bit = text[1] - '0';
  activeHigh = text.size() == 2;
  return true;
}
