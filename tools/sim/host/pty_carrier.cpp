#include "pty_carrier.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "run_record.h"

std::int64_t PtyCarrier::nowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - startTime_).count();
}

std::int64_t PtyCarrier::nsSinceStart(Clock::time_point at) const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at - startTime_).count();
}

bool PtyCarrier::open(std::string& error) {
  // Waits of tens of microseconds must end on time, not up to 50 us later as timer slack allows.
  if (!options_.mcu.firmwarePath.empty())
    ::prctl(PR_SET_TIMERSLACK, 1UL);
  return signals_.install(error) && terminal_.open(options_.linkPath, error);
}

bool PtyCarrier::run(Devices& devices, RunRecord& record, std::string& error) {
  record_ = &record;
  if (!start(devices, error))
    return false;
  serve();
  finish();
  return true;
}

bool PtyCarrier::start(Devices& devices, std::string& error) {
  end_.start(devices, nowUs());
  if (options_.command.empty()) {
    std::printf("%s\n", portName().c_str());
    std::fflush(stdout);
    say("serving " + std::to_string(options_.bus.devices) + " device(s) on " + portName() +
        "; stop with Ctrl-C");
    return true;
  }
  return command_.start(options_.command, portName(), error);
}

void PtyCarrier::reportViolations() {
  for (const std::string& violation : end_.newViolations())
    say("protocol violation: " + violation);
}

void PtyCarrier::pullOut() {
  say("unplugged: the terminal is closed");
  terminal_.unplug();
}

void PtyCarrier::readTerminal(short revents) {
  std::vector<std::uint8_t> bytes;
  terminal_.readInput(revents, bytes);
  const Clock::time_point read = Clock::now();  // the reading ends where nothing is left
  // MCUs hear the bytes as they are read; the pacer places them on their line. They came at the
  // soonest just after the last look that found none.
  end_.onLine(bytes.data(), bytes.size(), lookedEmpty_ ? nsSinceStart(*lookedEmpty_) : -1, nowUs());
  lookedEmpty_ = read;
  if (bytes.empty())
    return;
  end_.fromFlasher(bytes.data(), bytes.size(), nowUs());
  reportViolations();
}

// What the devices send, towards the flasher: onto the terminal now.
void PtyCarrier::toFlasher(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) {
  std::vector<std::uint8_t> values;
  const std::int64_t now = nsSinceStart(Clock::now());
  for (const auto& [at, byte] : bytes) {
    timing_.lateSendNs = std::max(timing_.lateSendNs, now - at * 1000);
    values.push_back(byte);
  }
  if (!terminal_.write(values.data(), values.size()))
    say(std::string("cannot write a reply: ") + std::strerror(errno));
}

// Until the devices' next answer falls due, to the millisecond; until the adapter's next packet
// reaches the terminal or the terminal is to close, to the microsecond (a packet late by the
// rounding would count against the simulator's timing); or until the MCUs' next step, to the
// nanosecond. -1: none.
std::int64_t PtyCarrier::pollTimeoutNs() const {
  const std::int64_t now = nowUs();
  std::int64_t leftNs = -1;
  const auto sooner = [&leftNs](std::int64_t ns) {
    if (ns >= 0)
      leftNs = leftNs < 0 ? ns : std::min(ns, leftNs);
  };
  if (const std::int64_t due = end_.nextAnswerUs(now); due >= 0)
    sooner(due > now ? (due - now + 999) / 1000 * 1000000 : 0);
  if (const std::int64_t line = end_.nextUs(); line >= 0)
    sooner(std::max<std::int64_t>(line - now, 0) * 1000);
  sooner(end_.nextStepNs());
  return leftNs;
}

void PtyCarrier::signal(int number) {
  if (!command_.running())
    return;
  say(std::string("sending ") + strsignal(number) + " to the command");
  command_.signal(number);
}

// True when the simulator is to stop: the command ended, or a signal stopped a simulator
// without one. A signal meant for the command is passed on; the command decides how to end.
bool PtyCarrier::handleSignals() {
  for (int signal = signals_.next(); signal != 0; signal = signals_.next()) {
    if (signal == SIGCHLD) {
      if (command_.reap(commandStatus_)) {
        record_->commandEnded(nowUs());
        return true;
      }
    } else if (!command_.running()) {
      return true;
    } else {
      command_.signal(signal);
    }
  }
  return false;
}

void PtyCarrier::serve() {
  for (;;) {
    const std::int64_t timeoutNs = pollTimeoutNs();
    const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000),
                           static_cast<long>(timeoutNs % 1000000000)};
    pollfd fds[2] = {{signals_.fd(), POLLIN, 0}, terminal_.pollInput()};
    // What the flasher sends after the message that unplugs the line is never read.
    const int ready =
        ::ppoll(fds, end_.listening() ? 2 : 1, timeoutNs < 0 ? nullptr : &timeout, nullptr);
    const Clock::time_point woke = Clock::now();
    if (ready < 0 && errno != EINTR) {
      say(std::string("poll failed: ") + std::strerror(errno));
      return;
    }
    if (end_.listening() && fds[1].revents != 0)
      readTerminal(fds[1].revents);
    else if (end_.listening() && ready >= 0)
      lookedEmpty_ = woke;
    const std::int64_t now = nowUs();
    end_.runTo(now, now);
    if ((fds[0].revents & POLLIN) != 0 && handleSignals())
      return;
  }
}

// The command's last bytes may still be on their way. A packet of the adapter whose time came
// while the simulator was away went nowhere, as late as one sent now.
void PtyCarrier::finish() {
  end_.closeIfDue();
  if (const std::int64_t due = end_.nextUs(); due >= 0 && due < nowUs())
    timing_.lateSendNs = std::max(timing_.lateSendNs, (nowUs() - due) * 1000);
  if (!end_.closed()) {
    readTerminal(terminal_.pollInput().events);
    end_.finish();
    reportViolations();
  }
}

// However the command ended, it must have let go of the line and put its settings back.
std::vector<std::string> PtyCarrier::leftOver() {
  if (options_.command.empty())
    return {};
  return terminal_.leftBehind(options_.checkSettings);
}
