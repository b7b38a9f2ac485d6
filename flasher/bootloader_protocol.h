#pragma once

#include <cstddef>
#include <cstdint>

#include "entry_sequence.h"
#include "firmware_image.h"

// The bytes on the wire between the flasher and the devices' bootloader. Every message reaches
// every device; their answers arrive mixed in one reply.

// Set by the device firmware; chosen at build time (BUSFLASH_ENTRY_SEQUENCE in CMake).
constexpr std::uint8_t kEntrySequence[4] = {BUSFLASH_ENTRY_SEQUENCE};

constexpr std::uint8_t kCountRequest = 0x6E;   // 'n': every device answers one acknowledgement
constexpr std::uint8_t kPageCommand = 0x70;    // 'p': first byte of a page frame
constexpr std::uint8_t kFinishCommand = 0x72;  // 'r': leave the bootloader
constexpr std::uint8_t kResetByte = 0xF8;      // sent four times to reset a device that hangs
constexpr std::uint8_t kAck = 0x6F;            // 'o': one device accepted the message

constexpr std::size_t kResetByteCount = 4;
constexpr std::size_t kFinishFloodCount = 520;  // finish commands sent before a reset

constexpr std::size_t kPageSize = 512;            // data bytes in a page frame
constexpr std::size_t kPageHeaderSize = 3;        // page command, address low, address high
constexpr std::uint32_t kProgrammedEnd = 0x3A00;  // pages cover the addresses below this
constexpr std::size_t kPageCount = kProgrammedEnd / kPageSize;  // 29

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
WireMessage entryMessage(const std::uint8_t (&sequence)[4]);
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

// The page's checksum: its address high byte plus its 512 data bytes, modulo 256.
std::uint8_t pageChecksum(const FirmwareImage& image, std::uint32_t pageAddress);

// Shows a reply on standard output (bytes 0x20-0x7F as characters, the rest as '.'), then
// " | ", without a line break. Returns how many bytes equal ack.
int echoReply(const std::uint8_t* bytes, std::size_t length, std::uint8_t ack);
