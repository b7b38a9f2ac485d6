#include "virtual_line.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "mcu_bus.h"
#include "serial_port.h"

VirtualLine* virtualLine = nullptr;

namespace {

constexpr std::int64_t kByteUs = kByteNs / 1000;
constexpr std::int64_t kNsPerUs = 1000;
constexpr int kHungStatus = 124;  // as timeout(1) reports a command it stopped

}  // namespace

VirtualLine::VirtualLine(DeviceSide& devices, std::string portName, std::int64_t limitUs,
                         McuBus* mcus)
    : devices_(devices), mcus_(mcus), portName_(std::move(portName)), limitUs_(limitUs) {}

void VirtualLine::preload(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t byte : bytes)
    incoming_.emplace_back(now_, byte);
}

int VirtualLine::open(const char* name) {
  if (portName_ != name)
    return kSerialNoDevice;
  open_ = true;
  openedUs_ = now_;
  return kSerialOk;
}

int VirtualLine::close() {
  const bool wasOpen = open_;
  open_ = false;
  closedUs_ = now_;
  return wasOpen ? 1 : 0;
}

// A byte that has left counts as written even when the line goes away as it arrives (the
// devices unplug on a message): only the bytes after it fail.
int VirtualLine::write(const std::uint8_t* bytes, std::size_t count) {
  if (!open_ || unplugged_)
    return kSerialWriteFailed;
  Write write{now_, now_, {}};
  for (std::size_t i = 0; i < count; ++i) {
    if (unplugged_) {
      writes_.push_back(std::move(write));
      return kSerialWriteFailed;
    }
    // Its start bit is on the line now; it is whole, and read, a byte time later.
    std::vector<Message> messages;
    if (mcus_ != nullptr)
      mcus_->lineInAt(&bytes[i], 1, now_ * kNsPerUs, now_ + kByteUs, messages);
    advanceTo(now_ + kByteUs);
    write.bytes.push_back(bytes[i]);
    if (mcus_ != nullptr ? devices_.take(messages, now_) : devices_.receive(&bytes[i], 1, now_))
      unplug();
  }
  write.endUs = now_;
  writes_.push_back(std::move(write));
  return kSerialOk;
}

int VirtualLine::read(std::uint8_t* byte, std::uint32_t limitMs) {
  if (!open_)
    return kSerialLimitFailed;
  const std::int64_t deadline =
      limitMs == 0 ? std::numeric_limits<std::int64_t>::max() : now_ + std::int64_t{limitMs} * 1000;
  for (;;) {
    if (unplugged_)
      return kSerialReadFailed;
    takeFromAdapter();
    if (!incoming_.empty() && incoming_.front().first <= now_) {
      *byte = incoming_.front().second;
      incoming_.pop_front();
      readsUs_.push_back(now_);
      return kSerialOk;
    }
    // The next thing that can happen on the line: a byte arriving, or a reply falling due.
    std::int64_t next = incoming_.empty() ? -1 : incoming_.front().first;
    const std::int64_t due = devices_.nextDueUs();
    if (due >= 0 && (next < 0 || due < next))
      next = due;
    if (const std::int64_t mcu = nextMcuReplyUs(); mcu >= 0 && (next < 0 || mcu < next))
      next = mcu;
    if (const std::int64_t packet = adapter_ ? adapter_->nextDeliveryUs() : -1;
        packet >= 0 && (next < 0 || packet < next))
      next = packet;
    if (next < 0 && limitMs == 0)
      return kSerialReadFailed;  // nothing will ever come: a terminal would wait for ever
    if (next < 0 || next > deadline) {
      advanceTo(deadline);
      return kSerialNothing;
    }
    advanceTo(next);
  }
}

void VirtualLine::pause(std::int64_t us) {
  advanceTo(now_ + us);
}

void VirtualLine::advanceTo(std::int64_t t) {
  if (t > limitUs_) {
    std::fprintf(stderr, "virtual line: the run is still going after %lld ms of virtual time\n",
                 static_cast<long long>(limitUs_ / 1000));
    std::fflush(nullptr);
    ::_exit(kHungStatus);
  }
  sendDue(t);
  now_ = std::max(now_, t);
}

// The soonest the MCUs can have a byte whole on the line, a microsecond from now at the least;
// -1 without MCUs or when none will send again.
std::int64_t VirtualLine::nextMcuReplyUs() const {
  if (mcus_ == nullptr)
    return -1;
  const std::int64_t ns = mcus_->nextReplyBoundNs();
  if (ns == INT64_MAX)
    return -1;
  return std::max(now_ + 1, (ns + kNsPerUs - 1) / kNsPerUs);
}

// Puts every reply due by t on the line, in order; its bytes arrive a byte time apart. MCUs run
// up to t, and each byte they answered arrives once its stop bit is on the line.
void VirtualLine::sendDue(std::int64_t t) {
  if (mcus_ != nullptr && t > now_) {
    mcus_->runTo(t * kNsPerUs);
    for (const McuBus::TimedReply& reply : mcus_->takeTimedReplies()) {
      if (unplugged_)
        continue;
      const std::int64_t whole = std::max(now_, (reply.endNs + kNsPerUs - 1) / kNsPerUs);
      if (adapter_)
        adapter_->arrive(whole, reply.value);
      else
        incoming_.emplace_back(whole, reply.value);
    }
  }
  Message reply;
  for (std::int64_t due = devices_.nextDueUs(); due >= 0 && due <= t && !unplugged_;
       due = devices_.nextDueUs()) {
    const std::int64_t at = std::max(now_, due);
    devices_.popDue(at, reply);
    for (std::size_t i = 0; i < reply.reply.size(); ++i) {
      const std::int64_t whole = at + static_cast<std::int64_t>(i + 1) * kByteUs;
      if (adapter_)
        adapter_->arrive(whole, reply.reply[i]);
      else
        incoming_.emplace_back(whole, reply.reply[i]);
    }
    const DeviceSide::AfterReply after = devices_.sent(reply, at);
    if (after.signal != 0)
      ::raise(after.signal);  // the flasher's own handlers run, as for a signal from outside
    if (after.unplug)
      unplug();
  }
}

void VirtualLine::takeFromAdapter() {
  if (!adapter_)
    return;
  std::vector<std::pair<std::int64_t, std::uint8_t>> delivered;
  adapter_->deliver(now_, delivered);
  incoming_.insert(incoming_.end(), delivered.begin(), delivered.end());
}

// As an adapter pulled out: what waited to be read goes with it.
void VirtualLine::unplug() {
  unplugged_ = true;
  incoming_.clear();
  if (adapter_)
    adapter_->clear();
  devices_.lineGone();
}

void VirtualLine::finish() {
  if (!unplugged_)
    devices_.finish();
  devices_.lineGone();
}
