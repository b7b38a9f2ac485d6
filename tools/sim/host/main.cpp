// busflash-sim: devices running the serial bootloader, on a pseudo-terminal.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "line_end.h"
#include "protocol_table.h"
#include "pty_line.h"
#include "run_record.h"
#include "sim_options.h"
#include "sim_run.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point startTime = Clock::now();

std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - startTime).count();
}

std::int64_t nsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

// Moves bytes between the terminal and the devices until the command ends (or, without one,
// until a signal stops the simulator).
class Simulator final : public sim_run::Driver, public LineEnd::Wire {
 public:
  explicit Simulator(const SimOptions& options) : options_(options), end_(options, *this) {}
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  McuPacing pacing() const override { return McuPacing::kRealTime; }
  McuBus::Clock::time_point origin() const override { return startTime; }
  bool open(std::string& error) override;
  bool run(Devices& devices, RunRecord& record, std::string& error) override;
  int commandStatus() const override { return commandStatus_; }
  std::vector<std::string> leftOver() override;
  int passedStatus() const override { return options_.command.empty() ? 0 : commandStatus_; }
  DriverTiming timing() const override { return timing_; }

  // What the line end hands over.
  void toFlasher(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) override;
  void pullOut() override;
  void signal(int number) override;

 private:
  bool start(std::string& error);
  void serve();
  void finish();
  const std::string& portName() const { return line_.portName(); }
  void readLine(short revents);
  std::int64_t pollTimeoutNs() const;
  void reportViolations();
  bool handleSignals();

  const SimOptions& options_;
  LineEnd end_;
  Devices* devices_ = nullptr;
  RunRecord* record_ = nullptr;
  PtyLine line_;
  SignalPipe signals_;
  Command command_;
  int commandStatus_ = -1;
  DriverTiming timing_;
  // The last look at the terminal that found nothing to read: what is read next came after it.
  std::optional<Clock::time_point> lookedEmpty_;
};

bool Simulator::open(std::string& error) {
  // Waits of tens of microseconds must end on time, not up to 50 us later as timer slack allows.
  if (!options_.mcu.firmwarePath.empty())
    ::prctl(PR_SET_TIMERSLACK, 1UL);
  return signals_.install(error) && line_.open(options_.linkPath, error);
}

bool Simulator::run(Devices& devices, RunRecord& record, std::string& error) {
  devices_ = &devices;
  record_ = &record;
  if (!start(error))
    return false;
  serve();
  finish();
  return true;
}

bool Simulator::start(std::string& error) {
  end_.start(*devices_, nowUs());
  if (options_.command.empty()) {
    std::printf("%s\n", portName().c_str());
    std::fflush(stdout);
    say("serving " + std::to_string(options_.bus.devices) + " device(s) on " + portName() +
        "; stop with Ctrl-C");
    return true;
  }
  return command_.start(options_.command, portName(), error);
}

void Simulator::reportViolations() {
  for (const std::string& violation : devices_->newViolations())
    say("protocol violation: " + violation);
}

void Simulator::pullOut() {
  say("unplugged: the terminal is closed");
  line_.unplug();
}

void Simulator::readLine(short revents) {
  std::vector<std::uint8_t> bytes;
  line_.readInput(revents, bytes);
  const Clock::time_point read = Clock::now();  // the reading ends where nothing is left
  // MCUs hear the bytes as they are read; the pacer places them on their line. They came at the
  // soonest just after the last look that found none.
  devices_->onLine(bytes.data(), bytes.size(),
                   lookedEmpty_ ? nsBetween(startTime, *lookedEmpty_) : -1, nowUs());
  lookedEmpty_ = read;
  if (bytes.empty())
    return;
  if (devices_->receive(bytes.data(), bytes.size(), nowUs()))
    end_.unplugSoon(nowUs());
  reportViolations();
}

// What the devices send, towards the flasher: onto the terminal now.
void Simulator::toFlasher(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) {
  std::vector<std::uint8_t> values;
  const std::int64_t now = nsBetween(startTime, Clock::now());
  for (const auto& [at, byte] : bytes) {
    timing_.lateSendNs = std::max(timing_.lateSendNs, now - at * 1000);
    values.push_back(byte);
  }
  if (!line_.write(values.data(), values.size()))
    say(std::string("cannot write a reply: ") + std::strerror(errno));
}

// Until the model's next reply falls due, to the millisecond; until the adapter's next packet
// reaches the terminal or the terminal is to close, to the microsecond (a packet late by the
// rounding would count against the simulator's timing); or until the MCUs' next step, to the
// nanosecond. -1: none.
std::int64_t Simulator::pollTimeoutNs() const {
  const std::int64_t now = nowUs();
  std::int64_t leftNs = -1;
  const auto sooner = [&leftNs](std::int64_t ns) {
    if (ns >= 0)
      leftNs = leftNs < 0 ? ns : std::min(ns, leftNs);
  };
  if (const std::int64_t due = devices_->nextDueUs(now); due >= 0)
    sooner(due > now ? (due - now + 999) / 1000 * 1000000 : 0);
  if (const std::int64_t line = end_.nextUs(); line >= 0)
    sooner(std::max<std::int64_t>(line - now, 0) * 1000);
  sooner(devices_->nextStepNs());
  return leftNs;
}

void Simulator::signal(int number) {
  if (!command_.running())
    return;
  say(std::string("sending ") + strsignal(number) + " to the command");
  command_.signal(number);
}

// True when the simulator is to stop: the command ended, or a signal stopped a simulator
// without one. A signal meant for the command is passed on; the command decides how to end.
bool Simulator::handleSignals() {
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

void Simulator::serve() {
  for (;;) {
    const std::int64_t timeoutNs = pollTimeoutNs();
    const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000),
                           static_cast<long>(timeoutNs % 1000000000)};
    pollfd fds[2] = {{signals_.fd(), POLLIN, 0}, line_.pollInput()};
    // What the flasher sends after the message that unplugs the line is never read.
    const int ready =
        ::ppoll(fds, end_.listening() ? 2 : 1, timeoutNs < 0 ? nullptr : &timeout, nullptr);
    const Clock::time_point woke = Clock::now();
    if (ready < 0 && errno != EINTR) {
      say(std::string("poll failed: ") + std::strerror(errno));
      return;
    }
    if (end_.listening() && fds[1].revents != 0)
      readLine(fds[1].revents);
    else if (end_.listening() && ready >= 0)
      lookedEmpty_ = woke;
    end_.advance(nowUs());
    devices_->sendDue(nowUs(), nowUs(), end_);
    end_.advance(nowUs());
    if ((fds[0].revents & POLLIN) != 0 && handleSignals())
      return;
  }
}

// The command's last bytes may still be on their way. A packet of the adapter whose time came
// while the simulator was away went nowhere, as late as one sent now.
void Simulator::finish() {
  end_.closeIfDue();
  if (const std::int64_t due = end_.nextUs(); due >= 0 && due < nowUs())
    timing_.lateSendNs = std::max(timing_.lateSendNs, (nowUs() - due) * 1000);
  if (!end_.closed()) {
    readLine(line_.pollInput().events);
    devices_->finish();
    reportViolations();
  }
}

// However the command ended, it must have let go of the line and put its settings back.
std::vector<std::string> Simulator::leftOver() {
  if (options_.command.empty())
    return {};
  return line_.leftBehind(options_.checkSettings);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<SimOptions> parsed =
      parseSimOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!parsed) {
    say(error + " (see --help)");
    return sim_run::kUsageStatus;
  }
  const SimOptions& options = *parsed;
  if (options.help) {
    std::fputs(simHelp().c_str(), stdout);
    return 0;
  }
  if (options.protocolTiming) {
    std::fputs(protocolTableJson().c_str(), stdout);
    return 0;
  }
  Simulator simulator(options);
  return sim_run::run(options, simulator);
}
