#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware_image.h"
#include "wire_steps.h"

// The messages on the wire between the flasher and the devices' bootloader (wire_bytes.h has
// their bytes). Every message reaches every device; their answers arrive mixed in one
// reply.

static_assert(kProgrammedEnd <= kImageSize);

struct PageHeader {
  std::uint8_t bytes[kPageHeaderSize];
};

// The three bytes that start the frame for the page at pageAddress (a multiple of 256).
PageHeader makePageHeader(std::uint32_t pageAddress);

// A message as it goes out: up to four writes, each of a byte (putByte) or a block (putBlock).
// A write whose status is not tested is sent whatever came of the one before.
struct WritePart {
  const std::uint8_t* bytes;
  std::uint32_t count;  // 1: written as a byte
  bool tested;
};

struct WireMessage {
  WritePart parts[4];
  std::uint32_t partCount;
};

// The entry sequence, a byte at a time; only the fourth write's status is tested.
WireMessage entryMessage(const std::uint8_t (&sequence)[BUSFLASH_ENTRY_LENGTH]);
// One command byte: the count request or the finish command.
WireMessage commandMessage(const std::uint8_t& command);

// A page frame: its header, the page's image bytes and its checksum, which the frame holds.
struct PageFrame {
  PageHeader header;
  const std::uint8_t* data;
  std::uint8_t checksum;

  WireMessage message() const;
};

PageFrame makePageFrame(const FirmwareImage& image, std::uint32_t pageAddress);

// The page's checksum (frameChecksum of bus_wire.h) over the image's bytes.
std::uint8_t pageChecksum(const FirmwareImage& image, std::uint32_t pageAddress);

// Shows a reply on standard output (bytes 0x20-0x7F as characters, the rest as '.'), then
// " | ", without a line break. Returns how many bytes equal ack.
int echoReply(const std::uint8_t* bytes, std::size_t length, std::uint8_t ack);
