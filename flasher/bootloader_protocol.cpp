#include "bootloader_protocol.h"

#include <cstdio>

namespace {

constexpr bool entryHoldsLineByte() {
  for (const std::uint8_t byte : kEntrySequence)
    if (!entryByteAllowed(byte))
      return true;
  return false;
}

// No device may mistake a byte of the entry sequence for a command or an answer.
static_assert(!entryHoldsLineByte(),
              "the entry sequence holds a byte of the line's table (BUSFLASH_LINE_BYTES)");
static_assert(BUSFLASH_ENTRY_LENGTH == 4, "the entry message is four writes of a byte");

}  // namespace

PageHeader makePageHeader(std::uint32_t pageAddress) {
  return PageHeader{{kPageCommand, 0x00, static_cast<std::uint8_t>(pageAddress >> 8)}};
}

std::uint8_t pageChecksum(const FirmwareImage& image, std::uint32_t pageAddress) {
  return frameChecksum(static_cast<std::uint8_t>(pageAddress >> 8), image.bytes + pageAddress);
}

WireMessage entryMessage(const std::uint8_t (&sequence)[BUSFLASH_ENTRY_LENGTH]) {
  return WireMessage{{{&sequence[0], 1, false},
                      {&sequence[1], 1, false},
                      {&sequence[2], 1, false},
                      {&sequence[3], 1, true}},
                     4};
}

WireMessage commandMessage(const std::uint8_t& command) {
  return WireMessage{{{&command, 1, true}}, 1};
}

WireMessage PageFrame::message() const {
  return WireMessage{
      {{header.bytes, kPageHeaderSize, true}, {data, kPageSize, true}, {&checksum, 1, true}}, 3};
}

PageFrame makePageFrame(const FirmwareImage& image, std::uint32_t pageAddress) {
  return PageFrame{makePageHeader(pageAddress), image.bytes + pageAddress,
                   pageChecksum(image, pageAddress)};
}

int echoReply(const std::uint8_t* bytes, std::size_t length, std::uint8_t ack) {
  int count = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] == ack)
      ++count;
    const bool printable = bytes[i] >= 0x20 && bytes[i] <= 0x7F;
    std::putchar(printable ? bytes[i] : '.');
  }
  std::fputs(" | ", stdout);
  return count;
}
