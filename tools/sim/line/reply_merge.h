#pragma once

#include <cstdint>
#include <vector>

// The merge of the devices' side of the shared line: the bytes the MCUs transmit, merged in time
// order. Every byte occupies the wire for one byte time from its start bit; bytes that overlap
// collide as on a line where a low bit dominates, the line holding the AND of all, and the
// flasher's receiver reads what a UART samples of it: two bytes that start together as their
// bitwise AND.

struct MergedByte {
  std::int64_t startNs;  // the start bit the receiver read it from
  std::int64_t endNs;    // one byte time later: when the receiver has the byte
  std::uint8_t value;
  std::vector<int> mcus;           // whose bytes started in it; more than one is a collision
  std::vector<std::uint8_t> sent;  // what each of them sent, in the same order
};

class ReplyMerge {
 public:
  ReplyMerge(int mcus, std::int64_t byteNs);

  // A byte on the wire for one byte time of the line, or up to endNs, its stop bit's end at the
  // sender's own rate: a firmware's UART rarely runs at the line's rate exactly, and its bytes
  // follow one another without overlapping.
  void transmit(int mcu, std::int64_t startNs, std::uint8_t value);
  void transmit(int mcu, std::int64_t startNs, std::int64_t endNs, std::uint8_t value);

  // MCU mcu has run up to atNs, so it can start no byte before that any more.
  void progress(int mcu, std::int64_t atNs);

  // The bytes that no later transmission can overlap, in time order.
  std::vector<MergedByte> takeSettled();

  // Where the first byte not yet taken starts; INT64_MAX when none waits.
  std::int64_t firstPendingStartNs() const;

  // Everything transmitted, settled or not: the line at the end of a run.
  std::vector<MergedByte> takeAll();

 private:
  struct Sent {
    std::int64_t startNs;
    std::int64_t endNs;
    std::uint8_t value;
    int mcu;
  };

  std::vector<MergedByte> take(std::int64_t settledUpToNs);
  int level(std::size_t first, std::size_t end, std::int64_t atNs) const;
  std::vector<MergedByte> receive(std::size_t first, std::size_t end) const;

  std::int64_t byteNs_;
  std::vector<Sent> pending_;  // in order of start
  std::vector<std::int64_t> progress_;
};
