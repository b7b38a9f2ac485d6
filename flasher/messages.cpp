#include "messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "wire_bytes.h"

namespace {

constexpr std::size_t kLineSize = 128;
char lastLine[kLineSize];

// The run's progress for a signal's note: one of these, or the last page acknowledged.
constexpr std::int32_t kRunOver = -3;
constexpr std::int32_t kBeforePages = -2;
constexpr std::int32_t kPagesStarted = -1;
std::atomic<std::int32_t> progress{kRunOver};
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "read in a signal handler");

// Appends text at *at, within size; no library call, for the signal handler.
void append(char* buffer, std::size_t size, std::size_t* at, const char* text) {
  for (; *text != '\0' && *at + 1 < size; ++text)
    buffer[(*at)++] = *text;
}

void appendAddress(char* buffer, std::size_t size, std::size_t* at, std::uint32_t address) {
  char digits[] = "0x0000";
  for (int i = 5; i >= 2; --i, address >>= 4)
    digits[i] = "0123456789abcdef"[address & 0xF];
  append(buffer, size, at, digits);
}

void keep(const char* text) {
  std::snprintf(lastLine, sizeof lastLine, "%s", text);
  lastLine[std::strcspn(lastLine, "\n")] = '\0';
}

}  // namespace

void showLine(const char* text) {
  std::puts(text);
  std::fflush(stdout);
  keep(text);
}

void showFormatted(const char* format, ...) {
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, stdout);
  std::fflush(stdout);
  keep(line);
}

const char* lastLineShown() {
  return lastLine;
}

void markBeforePages() {
  progress.store(kBeforePages);
}

void markPagesStarted() {
  progress.store(kPagesStarted);
}

void markPageWritten(std::uint32_t address) {
  progress.store(static_cast<std::int32_t>(address));
}

void markRunOver() {
  progress.store(kRunOver);
}

// The devices keep each page they acknowledged; a page whose frame went out may be written too.
std::size_t formatInterruption(char* buffer, std::size_t size) {
  const std::int32_t now = progress.load();
  std::size_t at = 0;
  if (now == kRunOver || size == 0)
    return 0;
  append(buffer, size, &at, "busflash: interrupted ");
  if (now == kBeforePages) {
    append(buffer, size, &at, "before the first page: no page was sent; run again");
  } else if (now == kPagesStarted) {
    append(buffer, size, &at,
           "at the first page: the devices may hold part of the file; run again");
  } else if (static_cast<std::uint32_t>(now) + kPageSize >= kProgrammedEnd) {
    append(buffer, size, &at, "after the last page, ");
    appendAddress(buffer, size, &at, static_cast<std::uint32_t>(now));
    append(buffer, size, &at,
           ", before the final count: run again to see that every device took the file");
  } else {
    append(buffer, size, &at, "after page ");
    appendAddress(buffer, size, &at, static_cast<std::uint32_t>(now));
    append(buffer, size, &at, ": the devices hold part of the file; run again");
  }
  buffer[at++] = '\n';
  return at;
}
