#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kLineSize = 128;
char lastLine[kLineSize];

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
