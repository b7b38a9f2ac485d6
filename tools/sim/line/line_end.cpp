#include "line_end.h"

namespace {

constexpr std::uint8_t kJunkByte = kNoiseByte;  // what a babbling line holds at start
// --unplug-on: the devices go silent as the message arrives, and the line goes this much later,
// on either clock. Closed at once, a terminal could fail the flasher's wait for that message's
// bytes to leave (tcdrain) when the flasher is slow to run again: a race, not what the scenario
// asks.
constexpr std::int64_t kUnplugDelayUs = 10000;

}  // namespace

LineEnd::LineEnd(const SimOptions& options, Wire& wire) : options_(options), wire_(wire) {
  if (options.adapterLatencyMs > 0)
    adapter_.emplace(options.adapterLatencyMs);
}

void LineEnd::start(Devices& devices, std::int64_t nowUs) {
  devices_ = &devices;
  if (options_.junkAtStart > 0)
    wire_.toFlasher(std::vector<std::pair<std::int64_t, std::uint8_t>>(
        options_.junkAtStart, std::make_pair(nowUs, kJunkByte)));
}

void LineEnd::answer(const std::vector<std::uint8_t>& bytes,
                     const std::vector<std::int64_t>& wholeUs) {
  if (gone() || bytes.empty())
    return;
  std::vector<std::pair<std::int64_t, std::uint8_t>> timed;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (adapter_)
      adapter_->arrive(wholeUs[i], bytes[i]);
    else
      timed.emplace_back(wholeUs[i], bytes[i]);
  }
  if (!timed.empty())
    wire_.toFlasher(timed);
}

void LineEnd::unplug() {
  closed_ = true;
  wire_.pullOut();
  if (adapter_)
    adapter_->clear();
  devices_->lineGone();
}

void LineEnd::unplugSoon(std::int64_t nowUs) {
  devices_->lineGone();
  if (adapter_)
    adapter_->clear();
  closeAtUs_ = nowUs + kUnplugDelayUs;
}

void LineEnd::closeIfDue() {
  if (!closed_ && closeAtUs_ >= 0)
    unplug();
}

void LineEnd::advance(std::int64_t nowUs) {
  if (!closed_ && closeAtUs_ >= 0 && nowUs >= closeAtUs_)
    unplug();
  if (!adapter_ || gone())
    return;
  std::vector<std::pair<std::int64_t, std::uint8_t>> delivered;
  adapter_->deliver(nowUs, delivered);
  if (!delivered.empty())
    wire_.toFlasher(delivered);
}

std::int64_t LineEnd::nextUs() const {
  std::int64_t next = adapter_ ? adapter_->nextDeliveryUs() : -1;
  if (const std::int64_t close = closed_ ? -1 : closeAtUs_;
      close >= 0 && (next < 0 || close < next))
    next = close;
  return next;
}
