#include "line_end.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kJunkByte = kNoiseByte;  // what a babbling line holds at start
// --unplug-on: the devices go silent as the message arrives, and the line goes this much later,
// on either clock. Closed at once, a terminal could fail the flasher's wait for that message's
// bytes to leave (tcdrain) when the flasher is slow to run again: a race, not what the scenario
// asks.
constexpr std::int64_t kUnplugDelayUs = 10000;

}  // namespace

LineEnd::LineEnd(const SimOptions& options, Carrier& carrier)
    : options_(options), carrier_(carrier) {
  if (options.adapterLatencyMs > 0)
    adapter_.emplace(options.adapterLatencyMs);
}

void LineEnd::start(Devices& devices, std::int64_t nowUs) {
  devices_ = &devices;
  if (options_.junkAtStart > 0)
    carrier_.toFlasher(std::vector<std::pair<std::int64_t, std::uint8_t>>(
        options_.junkAtStart, std::make_pair(nowUs, kJunkByte)));
}

void LineEnd::onLine(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
                     std::int64_t wholeUs) {
  devices_->onLine(bytes, count, startNs, wholeUs);
}

void LineEnd::fromFlasher(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs) {
  if (count > 0 && devices_->receive(bytes, count, nowUs))
    unplugSoon(nowUs);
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
    carrier_.toFlasher(timed);
}

void LineEnd::unplug() {
  closed_ = true;
  carrier_.pullOut();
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
    carrier_.toFlasher(delivered);
}

void LineEnd::runTo(std::int64_t toUs, std::int64_t nowUs) {
  advance(nowUs);
  devices_->sendDue(toUs, nowUs, *this);
  advance(std::max(nowUs, toUs));
}

void LineEnd::finish() {
  if (!closed_)
    devices_->finish();
}

std::int64_t LineEnd::nextEventUs(std::int64_t nowUs) const {
  const std::int64_t due = nextAnswerUs(nowUs);
  const std::int64_t line = nextUs();
  return due < 0 ? line : line < 0 ? due : std::min(due, line);
}

std::int64_t LineEnd::nextUs() const {
  std::int64_t next = adapter_ ? adapter_->nextDeliveryUs() : -1;
  if (const std::int64_t close = closed_ ? -1 : closeAtUs_;
      close >= 0 && (next < 0 || close < next))
    next = close;
  return next;
}
