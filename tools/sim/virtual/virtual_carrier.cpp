#include "virtual_line.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "serial_port.h"

VirtualLine* virtualLine = nullptr;

namespace {

constexpr std::int64_t kByteUs = kByteNs / 1000;
constexpr std::int64_t kNsPerUs = 1000;
constexpr int kHungStatus = 124;  // as timeout(1) reports a command it stopped

}  // namespace

VirtualLine::VirtualLine(Devices& devices, const SimOptions& options, std::string portName,
                         std::int64_t limitUs)
    : devices_(devices), end_(options, *this), portName_(std::move(portName)), limitUs_(limitUs) {
  end_.start(devices, now_);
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

// A byte that has left counts as written even when the line goes away as it arrives: only the
// bytes after it fail. Once the devices have fallen silent, what the flasher sends reaches no one.
int VirtualLine::write(const std::uint8_t* bytes, std::size_t count) {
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
      devices_.onLine(&bytes[i], 1, now_ * kNsPerUs, now_ + kByteUs);
    advanceTo(now_ + kByteUs);
    write.bytes.push_back(bytes[i]);
    if (heard && devices_.receive(&bytes[i], 1, now_))
      end_.unplugSoon(now_);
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
    if (end_.closed())
      return kSerialReadFailed;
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
    if (const std::int64_t line = end_.nextUs(); line >= 0 && (next < 0 || line < next))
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
  devices_.sendDue(t, now_, end_);
  end_.advance(std::max(now_, t));
  now_ = std::max(now_, t);
}

void VirtualLine::toFlasher(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) {
  incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

// The flasher's own handlers run, as for a signal from outside.
void VirtualLine::signal(int number) {
  ::raise(number);
}

void VirtualLine::finish() {
  end_.closeIfDue();
  if (!end_.closed())
    devices_.finish();
  devices_.lineGone();
}
