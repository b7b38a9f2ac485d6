#include "virtual_carrier.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "serial_port.h"

VirtualCarrier* virtualCarrier = nullptr;

namespace {

constexpr std::int64_t kByteUs = kByteNs / 1000;
constexpr std::int64_t kNsPerUs = 1000;
constexpr int kHungStatus = 124;  // as timeout(1) reports a command it stopped

}  // namespace

VirtualCarrier::VirtualCarrier(Devices& devices, const SimOptions& options, std::string portName,
                               std::int64_t limitUs)
    : end_(options, *this), portName_(std::move(portName)), limitUs_(limitUs) {
  end_.start(devices, now_);
}

int VirtualCarrier::open(const char* name) {
  if (portName_ != name)
    return kSerialNoDevice;
  open_ = true;
  openedUs_ = now_;
  return kSerialOk;
}

int VirtualCarrier::close() {
  const bool wasOpen = open_;
  open_ = false;
  closedUs_ = now_;
  return wasOpen ? 1 : 0;
}

// A byte that has left counts as written even when the line goes away as it arrives: only the
// bytes after it fail. Once the devices have fallen silent, what the flasher sends reaches no one.
int VirtualCarrier::write(const std::uint8_t* bytes, std::size_t count) {
  if (!open_ || end_.closed())
    return kSerialWriteFailed;
  Write write{now_, now_, {}};
  for (std::size_t i = 0; i < count; ++i) {
    if (end_.closed()) {
      writes_.push_back(std::move(write));
      return kSerialWriteFailed;
    }
    // Its start bit is on the line now; it is whole, and read, a byte time later.
    const bool heard = end_.listening();
    if (heard)
      end_.onLine(&bytes[i], 1, now_ * kNsPerUs, now_ + kByteUs);
    advanceTo(now_ + kByteUs);
    write.bytes.push_back(bytes[i]);
    if (heard)
      end_.fromFlasher(&bytes[i], 1, now_);
  }
  write.endUs = now_;
  writes_.push_back(std::move(write));
  return kSerialOk;
}

int VirtualCarrier::read(std::uint8_t* byte, std::uint32_t limitMs) {
  if (!open_)
    return kSerialLimitFailed;
  const std::int64_t deadline =
      limitMs == 0 ? std::numeric_limits<std::int64_t>::max() : now_ + std::int64_t{limitMs} * 1000;
  for (;;) {
    if (end_.closed())
      return kSerialReadFailed;
    if (!incoming_.empty() && incoming_.front().first <= now_) {
      *byte = incoming_.front().second;
      incoming_.pop_front();
      readsUs_.push_back(now_);
      return kSerialOk;
    }
    // The next thing that can happen on the line: a byte arriving, or the line end's next event.
    std::int64_t next = incoming_.empty() ? -1 : incoming_.front().first;
    if (const std::int64_t line = end_.nextEventUs(now_); line >= 0 && (next < 0 || line < next))
      next = line;
    if (next < 0 && limitMs == 0)
      return kSerialReadFailed;  // nothing will ever come: a terminal would wait for ever
    if (next < 0 || next > deadline) {
      advanceTo(deadline);
      return kSerialNothing;
    }
    advanceTo(next);
  }
}

void VirtualCarrier::pause(std::int64_t us) {
  advanceTo(now_ + us);
}

void VirtualCarrier::advanceTo(std::int64_t t) {
  if (t > limitUs_) {
    std::fprintf(stderr, "virtual line: the run is still going after %lld ms of virtual time\n",
                 static_cast<long long>(limitUs_ / 1000));
    std::fflush(nullptr);
    ::_exit(kHungStatus);
  }
  end_.runTo(t, now_);
  now_ = std::max(now_, t);
}

void VirtualCarrier::toFlasher(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) {
  incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

// The flasher's own handlers run, as for a signal from outside.
void VirtualCarrier::signal(int number) {
  ::raise(number);
}

void VirtualCarrier::finish() {
  end_.closeIfDue();
  end_.finish();
  end_.dropOwed();
}
