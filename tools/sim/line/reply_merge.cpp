#include "reply_merge.h"

#include <algorithm>
#include <limits>

ReplyMerge::ReplyMerge(int mcus, std::int64_t byteNs)
    : byteNs_(byteNs), progress_(static_cast<std::size_t>(mcus), 0) {}

void ReplyMerge::transmit(int mcu, std::int64_t startNs, std::uint8_t value) {
  transmit(mcu, startNs, startNs + byteNs_, value);
}

void ReplyMerge::transmit(int mcu, std::int64_t startNs, std::int64_t endNs, std::uint8_t value) {
  const Sent sent{startNs, endNs, value, mcu};
  const auto at =
      std::upper_bound(pending_.begin(), pending_.end(), sent,
                       [](const Sent& a, const Sent& b) { return a.startNs < b.startNs; });
  pending_.insert(at, sent);
}

void ReplyMerge::progress(int mcu, std::int64_t atNs) {
  std::int64_t& p = progress_[static_cast<std::size_t>(mcu)];
  p = std::max(p, atNs);
}

std::vector<MergedByte> ReplyMerge::takeSettled() {
  return take(*std::min_element(progress_.begin(), progress_.end()));
}

std::int64_t ReplyMerge::firstPendingStartNs() const {
  return pending_.empty() ? std::numeric_limits<std::int64_t>::max() : pending_.front().startNs;
}

std::vector<MergedByte> ReplyMerge::takeAll() {
  return take(std::numeric_limits<std::int64_t>::max());
}

// A group of overlapping bytes is settled once every MCU has run past its end: a byte started
// later cannot reach back into it.
std::vector<MergedByte> ReplyMerge::take(std::int64_t settledUpToNs) {
  std::vector<MergedByte> merged;
  std::size_t first = 0;
  while (first < pending_.size()) {
    std::int64_t endNs = pending_[first].endNs;
    std::size_t next = first + 1;
    while (next < pending_.size() && pending_[next].startNs < endNs) {
      endNs = std::max(endNs, pending_[next].endNs);
      ++next;
    }
    if (endNs > settledUpToNs)
      break;
    const std::vector<MergedByte> bytes = receive(first, next);
    merged.insert(merged.end(), bytes.begin(), bytes.end());
    first = next;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(first));
  return merged;
}

// The line's level at atNs: the AND of what every byte of the group puts on it then, each a start
// bit (0), its data bits from the lowest, and a stop bit (1), at its sender's own rate; idle (1)
// outside them.
int ReplyMerge::level(std::size_t first, std::size_t end, std::int64_t atNs) const {
  for (std::size_t k = first; k < end; ++k) {
    const std::int64_t into = atNs - pending_[k].startNs;
    const std::int64_t lengthNs = pending_[k].endNs - pending_[k].startNs;
    if (into < 0 || into >= lengthNs)
      continue;
    const std::int64_t bit = into * 10 / lengthNs;
    if (bit == 0 || (bit <= 8 && ((pending_[k].value >> (bit - 1)) & 1) == 0))
      return 0;
  }
  return 1;
}

// The bytes a receiver reads from a group of overlapping bytes, as a UART samples the line: from
// a start bit (a fall from 1 to 0 after the last stop bit's middle, still 0 half a bit later),
// the middle of every bit. Bytes that start together read as their AND; bytes a few bits apart
// read as what the line then holds. Each byte sent is accounted to the byte read whose start bit
// came last before its own.
std::vector<MergedByte> ReplyMerge::receive(std::size_t first, std::size_t end) const {
  const std::int64_t bitNs = byteNs_ / 10;  // the receiver's, at the line's rate
  // The line changes only where some byte's bit begins.
  std::vector<std::int64_t> edges;
  for (std::size_t k = first; k < end; ++k)
    for (int bit = 0; bit <= 10; ++bit)
      edges.push_back(pending_[k].startNs + bit * (pending_[k].endNs - pending_[k].startNs) / 10);
  std::sort(edges.begin(), edges.end());
  std::vector<MergedByte> bytes;
  std::int64_t from = pending_[first].startNs;
  for (const std::int64_t edge : edges) {
    if (edge < from || level(first, end, edge - 1) != 1 || level(first, end, edge) != 0 ||
        level(first, end, edge + bitNs / 2) != 0)
      continue;
    MergedByte byte{edge, edge + byteNs_, 0, {}, {}};
    for (int bit = 0; bit < 8; ++bit)
      byte.value |=
          static_cast<std::uint8_t>(level(first, end, edge + (3 + 2 * bit) * bitNs / 2) << bit);
    bytes.push_back(byte);
    from = edge + 19 * bitNs / 2;  // the stop bit's middle: then the next start bit
  }
  for (std::size_t k = first; k < end; ++k) {
    auto at =
        std::upper_bound(bytes.begin(), bytes.end(), pending_[k].startNs,
                         [](std::int64_t ns, const MergedByte& byte) { return ns < byte.startNs; });
    MergedByte& byte = at == bytes.begin() ? bytes.front() : *(at - 1);
    byte.mcus.push_back(pending_[k].mcu);
    byte.sent.push_back(pending_[k].value);
  }
  return bytes;
}
