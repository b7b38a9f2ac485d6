#include "usb_adapter.h"

#include <algorithm>

namespace {

std::int64_t nextFrame(std::int64_t us) {
  return (us / UsbAdapter::kFrameUs + 1) * UsbAdapter::kFrameUs;
}

}  // namespace

UsbAdapter::UsbAdapter(std::uint32_t latencyMs) : latencyUs_(std::int64_t{latencyMs} * 1000) {}

// The timer's expiries up to t: each sends what is held. An empty adapter only keeps time.
void UsbAdapter::runTo(std::int64_t t) {
  if (t <= nowUs_)
    return;
  if (held_.empty()) {
    timerStartUs_ += (t - timerStartUs_) / latencyUs_ * latencyUs_;
  } else {
    for (std::int64_t expiry = timerStartUs_ + latencyUs_; expiry <= t; expiry += latencyUs_) {
      if (!held_.empty())
        send(expiry);
      timerStartUs_ = expiry;
    }
  }
  nowUs_ = t;
}

void UsbAdapter::send(std::int64_t atUs) {
  onTheirWay_.push_back(Packet{nextFrame(atUs), std::move(held_)});
  held_.clear();
  timerStartUs_ = atUs;
}

void UsbAdapter::arrive(std::int64_t atUs, std::uint8_t byte) {
  const std::int64_t at = std::max(atUs, nowUs_);
  runTo(at);
  held_.push_back(byte);
  if (held_.size() == kPacketBytes)
    send(at);
}

std::int64_t UsbAdapter::nextDeliveryUs() const {
  if (!onTheirWay_.empty())
    return onTheirWay_.front().deliveredUs;
  if (!held_.empty())
    return nextFrame(timerStartUs_ + latencyUs_);
  return -1;
}

void UsbAdapter::deliver(std::int64_t nowUs,
                         std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) {
  runTo(nowUs);
  while (!onTheirWay_.empty() && onTheirWay_.front().deliveredUs <= nowUs) {
    for (std::uint8_t byte : onTheirWay_.front().bytes)
      bytes.emplace_back(onTheirWay_.front().deliveredUs, byte);
    onTheirWay_.pop_front();
  }
}

void UsbAdapter::clear() {
  held_.clear();
  onTheirWay_.clear();
}
