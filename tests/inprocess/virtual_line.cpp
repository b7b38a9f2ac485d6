#include "virtual_line.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "serial_port.h"

VirtualLine* virtualLine = nullptr;

namespace {

constexpr std::int64_t kByteUs = 10;  // a byte's ten bits at 1,000,000 baud
constexpr std::int64_t kNsPerUs = 1000;
constexpr int kHungStatus = 124;  // as timeout(1) reports a command it stopped

}  // namespace

VirtualLine::VirtualLine(Devices& devices, std::string portName, std::int64_t limitUs)
    : devices_(devices), portName_(std::move(portName)), limitUs_(limitUs) {}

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
    devices_.onLine(&bytes[i], 1, now_ * kNsPerUs, now_ + kByteUs);
    advanceTo(now_ + kByteUs);
    write.bytes.push_back(bytes[i]);
    if (devices_.receive(&bytes[i], 1, now_))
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
    const std::int64_t due = devices_.nextDueUs(now_);
    if (due >= 0 && (next < 0 || due < next))
      next = due;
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

// Puts everything the devices have due by t on the line, in order.
void VirtualLine::sendDue(std::int64_t t) {
  devices_.sendDue(t, now_, *this);
}

void VirtualLine::answer(const std::vector<std::uint8_t>& bytes,
                         const std::vector<std::int64_t>& wholeUs) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (adapter_)
      adapter_->arrive(wholeUs[i], bytes[i]);
    else
      incoming_.emplace_back(wholeUs[i], bytes[i]);
  }
}

// The flasher's own handlers run, as for a signal from outside.
void VirtualLine::signal(int number) {
  ::raise(number);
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
