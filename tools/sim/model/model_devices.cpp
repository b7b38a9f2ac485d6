#include "model_devices.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The flasher takes a longer entry reply for noise.
constexpr std::size_t kEntryReplyLimit = kMaxDevices;

}  // namespace

ModelDevices::ModelDevices(const BusConfig& config)
    : config_(config), reader_(config.entry), silence_(config.faults.silentFromPage) {
  DeviceState erased{};
  erased.flash.fill(kErasedByte);
  erased.firstNotProved = static_cast<int>(kPageCount);
  devices_.assign(static_cast<std::size_t>(config.devices), erased);
  for (int d = 0; d < config.devices; ++d) {
    const auto n = static_cast<std::size_t>(d);
    devices_[n].index = config.indexes.empty() ? d : config.indexes[n];
    devices_[n].tag = config.tags.empty() ? modelTag(d) : config.tags[n];
  }
}

// A byte at a time, so that each message is answered before the reader takes the next byte: the
// entry's answer decides what the reader expects after it.
void ModelDevices::receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs,
                           std::vector<Message>& messages) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t before = messages.size();
    reader_.receive(bytes + i, 1, nowUs, messages);
    for (std::size_t m = before; m < messages.size(); ++m)
      answer(messages[m]);
  }
}

std::vector<std::uint8_t> ModelDevices::acks(int count) const {
  std::vector<std::uint8_t> reply(static_cast<std::size_t>(std::max(count, 0)), config_.faults.ack);
  reply.insert(reply.end(), config_.faults.noise.begin(), config_.faults.noise.end());
  return reply;
}

// Devices on one index answer in one slot, at one time: their answers merge into one.
int ModelDevices::slots(const std::vector<bool>& answering) const {
  std::vector<bool> index(256, false);
  for (std::size_t d = 0; d < devices_.size(); ++d)
    if (answering[d])
      index[static_cast<std::size_t>(devices_[d].index & 0xFF)] = true;
  return static_cast<int>(std::count(index.begin(), index.end(), true));
}

// The census answers in the order of their slots; those of one index merge as the line's AND
// merges them.
std::vector<std::uint8_t> ModelDevices::census(bool last) const {
  std::vector<std::uint8_t> reply;
  for (int index = 0; index < 256; ++index) {
    std::optional<CensusAnswer> merged;
    for (const DeviceState& device : devices_) {
      if (device.index != index)
        continue;
      const int value = last ? (device.firstNotProved == static_cast<int>(kPageCount)
                                    ? kAllProved
                                    : device.firstNotProved * static_cast<int>(kPageSize >> 8))
                             : device.tag;
      const CensusAnswer answer = censusAnswer(index, value);
      if (!merged)
        merged = answer;
      for (std::size_t k = 0; k < kCensusAnswerSize; ++k)
        merged->bytes[k] &= answer.bytes[k];
    }
    if (merged)
      reply.insert(reply.end(), std::begin(merged->bytes), std::end(merged->bytes));
  }
  reply.insert(reply.end(), config_.faults.noise.begin(), config_.faults.noise.end());
  return reply;
}

std::vector<std::uint8_t> ModelDevices::entryReply() const {
  const BusFaults& faults = config_.faults;
  if (reader_.entryAttempt() <= faults.entrySilentAttempts)
    return {};
  if (!faults.entryBanner.empty()) {  // a bootloader that greets instead of acknowledging
    std::vector<std::uint8_t> reply;
    for (int d = 0; d < config_.devices; ++d)
      reply.insert(reply.end(), faults.entryBanner.begin(), faults.entryBanner.end());
    reply.insert(reply.end(), faults.noise.begin(), faults.noise.end());
    return reply;
  }
  if (faults.entryReplyBytes < 0)
    return acks(slots(std::vector<bool>(devices_.size(), true)));
  std::vector<std::uint8_t> reply(static_cast<std::size_t>(faults.entryReplyBytes), faults.ack);
  reply.insert(reply.end(), faults.noise.begin(), faults.noise.end());
  return reply;
}

// The devices that acknowledge the page write it from the frame; the count of them.
int ModelDevices::writePage(int page) {
  const BusFaults& faults = config_.faults;
  const std::size_t address = static_cast<std::size_t>(page) * kPageSize;
  std::vector<bool> written(devices_.size(), false);
  for (int d = 0; d < config_.devices; ++d) {
    DeviceState& device = devices_[static_cast<std::size_t>(d)];
    if (std::find(faults.naks.begin(), faults.naks.end(), std::make_pair(d + 1, page)) !=
        faults.naks.end()) {
      device.firstNotProved = std::min(device.firstNotProved, page);
      continue;
    }
    std::copy_n(reader_.carried().begin() + static_cast<std::ptrdiff_t>(address), kPageSize,
                device.flash.begin() + static_cast<std::ptrdiff_t>(address));
    ++device.pagesWritten;
    written[static_cast<std::size_t>(d)] = true;
  }
  return slots(written);
}

void ModelDevices::answer(Message& message) {
  const BusFaults& faults = config_.faults;
  silence_.starts(message);
  if (silence_.silent()) {
    // Silent devices write nothing either, and an unanswered entry brings the recovery; the
    // line still goes after its page.
    if (message.kind == MessageKind::kEntry)
      reader_.recoveryFollows();
    message.unplugAfterReply =
        message.kind == MessageKind::kPage &&
        static_cast<int>(message.pageAddress / kPageSize) == faults.unplugAfterPage;
    return;
  }
  const std::vector<bool> all(devices_.size(), true);
  switch (message.kind) {
    case MessageKind::kEntry:
      for (DeviceState& device : devices_)
        device.firstNotProved = static_cast<int>(kPageCount);
      message.reply = entryReply();
      // The devices follow the flasher's verdict on their reply: entered, or a recovery comes.
      if (message.reply.empty() || message.reply.size() > kEntryReplyLimit)
        reader_.recoveryFollows();
      return;
    case MessageKind::kFlood:
    case MessageKind::kReset:
      return;
    case MessageKind::kCount:
      message.reply = faults.countNoAck ? acks(0) : acks(slots(all));
      if (faults.countNoAck)
        message.reply.insert(message.reply.begin(), static_cast<std::size_t>(config_.devices),
                             kNoiseByte);
      return;
    case MessageKind::kPage: {
      const int page = static_cast<int>(message.pageAddress / kPageSize);
      message.reply = acks(writePage(page));
      if (page == faults.floodPage)
        message.reply.assign(static_cast<std::size_t>(faults.floodBytes), faults.ack);
      message.unplugAfterReply = page == faults.unplugAfterPage;
      return;
    }
    case MessageKind::kFinish:
      message.reply = acks(faults.finalCount >= 0 ? faults.finalCount : slots(all));
      return;
    case MessageKind::kCensus:
    case MessageKind::kLastCensus:
      message.reply = census(message.kind == MessageKind::kLastCensus);
      return;
  }
}
