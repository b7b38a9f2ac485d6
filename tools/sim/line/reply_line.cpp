#include "reply_line.h"

#include <algorithm>
#include <limits>

ReplyLine::ReplyLine(int mcus, std::int64_t byteNs)
    : byteNs_(byteNs), progress_(static_cast<std::size_t>(mcus), 0) {}

void ReplyLine::transmit(int mcu, std::int64_t startNs, std::uint8_t value) {
  transmit(mcu, startNs, startNs + byteNs_, value);
}

void ReplyLine::transmit(int mcu, std::int64_t startNs, std::int64_t endNs, std::uint8_t value) {
  const Sent sent{startNs, endNs, value, mcu};
  const auto at =
      std::upper_bound(pending_.begin(), pending_.end(), sent,
                       [](const Sent& a, const Sent& b) { return a.startNs < b.startNs; });
  pending_.insert(at, sent);
}

void ReplyLine::progress(int mcu, std::int64_t atNs) {
  std::int64_t& p = progress_[static_cast<std::size_t>(mcu)];
  p = std::max(p, atNs);
}

std::vector<MergedByte> ReplyLine::takeSettled() {
  return take(*std::min_element(progress_.begin(), progress_.end()));
}

std::int64_t ReplyLine::firstPendingStartNs() const {
  return pending_.empty() ? std::numeric_limits<std::int64_t>::max() : pending_.front().startNs;
}

std::vector<MergedByte> ReplyLine::takeAll() {
  return take(std::numeric_limits<std::int64_t>::max());
}

// A group of overlapping bytes is settled once every MCU has run past its end: a byte started
// later cannot reach back into it.
std::vector<MergedByte> ReplyLine::take(std::int64_t settledUpToNs) {
  std::vector<MergedByte> merged;
  std::size_t first = 0;
  while (first < pending_.size()) {
    MergedByte byte{pending_[first].startNs, pending_[first].endNs, 0xFF, {}, {}};
    std::size_t next = first;
    while (next < pending_.size() && pending_[next].startNs < byte.endNs) {
      byte.endNs = std::max(byte.endNs, pending_[next].endNs);
      byte.value &= pending_[next].value;
      byte.mcus.push_back(pending_[next].mcu);
      byte.sent.push_back(pending_[next].value);
      ++next;
    }
    if (byte.endNs > settledUpToNs)
      break;
    merged.push_back(std::move(byte));
    first = next;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(first));
  return merged;
}
