#include "run_report.h"

#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at text, or 0 when none starts there.
std::size_t utf8Length(const unsigned char* text) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char limitLow = k == 1 ? low : 0x80;
    const unsigned char limitHigh = k == 1 ? high : 0xBF;
    if (text[k] < limitLow || text[k] > limitHigh)
      return 0;
  }
  return length;
}

// A JSON string: quotes, backslashes and control characters escaped; a byte that is no part of
// well-formed UTF-8 (a path may hold any byte) becomes U+FFFD, so the line always parses.
void writeString(std::FILE* file, const char* text) {
  std::fputc('"', file);
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  while (*at != '\0') {
    if (*at == '"' || *at == '\\') {
      std::fprintf(file, "\\%c", *at);
      ++at;
    } else if (*at < 0x20) {
      std::fprintf(file, "\\u%04x", *at);
      ++at;
    } else if (*at < 0x80) {
      std::fputc(*at, file);
      ++at;
    } else if (const std::size_t length = utf8Length(at); length > 0) {
      std::fwrite(at, 1, length, file);
      at += length;
    } else {
      std::fputs("\\ufffd", file);
      ++at;
    }
  }
  std::fputc('"', file);
}

void writeCount(std::FILE* file, int count) {
  if (count < 0)
    std::fputs("null", file);
  else
    std::fprintf(file, "%d", count);
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool appendRunReport(std::FILE* file, const RunReport& r) {
  char started[32];
  std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&r.started));
  std::fprintf(file, "{\"version\":\"%s\",\"started\":\"%s\",\"duration_ms\":%u,\"port\":",
               BUSFLASH_VERSION, started, r.durationMs);
  writeString(file, r.port);
  std::fputs(",\"hex_file\":", file);
  writeString(file, r.hexFile);
  if (r.image != nullptr)
    std::fprintf(file, ",\"crc32\":\"%08x\"", crc32(r.image->bytes, kProgrammedEnd));
  else
    std::fputs(",\"crc32\":null", file);
  std::fprintf(file, ",\"entry_attempts\":%d,\"device_count\":", r.facts->entryAttempts);
  writeCount(file, r.facts->deviceCount);
  std::fputs(",\"expected\":", file);
  writeCount(file, r.options->expect > 0 ? r.options->expect : -1);
  std::fputs(",\"pages\":[", file);
  for (std::size_t page = 0; page < kPageCount; ++page) {
    if (page > 0)
      std::fputc(',', file);
    writeCount(file, r.facts->pages[page]);
  }
  std::fputs("],\"final_count\":", file);
  writeCount(file, r.facts->finalCount);
  std::fprintf(file, ",\"errors\":%d,\"status\":%d,\"message\":", r.facts->errors, r.status);
  writeString(file, r.message);
  std::fputs("}\n", file);
  return std::fflush(file) == 0 && std::ferror(file) == 0;
}
