#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

// A USB serial adapter between the devices' line and the host, as a full-speed FTDI chip
// delivers what it receives: it holds the bytes in a buffer and sends them as one packet when
// 62 data bytes are in or when its latency timer runs out, whichever comes first. The timer
// runs all the time and starts again with every packet, so a byte waits between nothing and the
// whole latency, and the bytes of one answer can go in two packets. The host takes a packet in
// the next 1 ms USB frame. Time is in microseconds on whatever clock the caller keeps.
class UsbAdapter {
 public:
  static constexpr std::size_t kPacketBytes = 62;  // 64 less the two status bytes
  static constexpr std::int64_t kFrameUs = 1000;   // a full-speed USB frame

  explicit UsbAdapter(std::uint32_t latencyMs);

  // A byte the devices sent, whole at the adapter at atUs. A byte is never taken in before one
  // that came earlier: one that is late is taken as arriving now.
  void arrive(std::int64_t atUs, std::uint8_t byte);

  // When the next packet reaches the host if nothing more arrives; -1 when the adapter is empty.
  std::int64_t nextDeliveryUs() const;

  // Appends the bytes of every packet that has reached the host by nowUs, in order, each with
  // the time it arrived there.
  void deliver(std::int64_t nowUs, std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes);

  // Pulled out: what it held is lost.
  void clear();

 private:
  struct Packet {
    std::int64_t deliveredUs;
    std::vector<std::uint8_t> bytes;
  };

  void runTo(std::int64_t t);
  void send(std::int64_t atUs);

  std::int64_t latencyUs_;
  std::int64_t timerStartUs_ = 0;  // the latency timer last started here
  std::int64_t nowUs_ = 0;         // the adapter has run up to here
  std::vector<std::uint8_t> held_;
  std::deque<Packet> onTheirWay_;
};
