// busflash-sim: devices running the serial bootloader, on a pseudo-terminal.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device_bus.h"
#include "hex_file.h"
#include "mcu_bus.h"
#include "sim_options.h"

namespace {

constexpr int kUsageStatus = 2;         // bad options, or the simulator could not start
constexpr int kCheckFailedStatus = 40;  // none of the flasher's own statuses
constexpr int kExecFailedStatus = 127;  // as a shell reports a command it cannot run

using Clock = std::chrono::steady_clock;
const Clock::time_point startTime = Clock::now();

std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - startTime).count();
}

int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

void say(const std::string& text) {
  std::fprintf(stderr, "busflash-sim: %s\n", text.c_str());
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::uint32_t fnv1a(const DeviceFlash& flash) {
  std::uint32_t hash = 2166136261u;
  for (std::uint8_t byte : flash) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct Pending {
  std::int64_t dueUs;
  Message message;
};

class Simulator {
 public:
  Simulator(const SimOptions& options, std::FILE* timing)
      : options_(options), bus_(options.bus), timing_(timing) {}

  bool openTerminal(std::string& error);
  bool startMcus(std::string& error);
  bool startCommand(std::string& error);
  void serve();
  int finish(const DeviceFlash* expected);
  const std::string& portName() const { return portName_; }

 private:
  void readLine();
  void sendDueReplies();
  void unplug();
  void recordTiming(const Message& message, std::int64_t replyUs);
  void reportViolations();
  std::vector<std::uint8_t> randomReply();
  void noteReply(const Message& message);
  void sendMcuReplies();
  bool reportMcus(const DeviceFlash* expected);

  const SimOptions& options_;
  DeviceBus bus_;
  std::FILE* timing_;
  int master_ = -1;
  int slave_ = -1;  // held so the line never hangs up between the flasher's opens
  std::string ttyName_;
  std::string portName_;
  pid_t child_ = -1;
  int childStatus_ = 0;
  bool unplugged_ = false;
  std::deque<Pending> pending_;
  std::vector<Message> received_;
  std::size_t violationsShown_ = 0;
  std::uint32_t random_ = 0;  // xorshift32 state for --random-replies
  // Whether every device acknowledged everything of the current run, as it was sent.
  bool acknowledged_ = false;
  std::size_t pagesAcknowledged_ = 0;
  int acknowledgedRuns_ = 0;
  // With --firmware: simulated MCUs answer on the line instead of the model's replies.
  std::unique_ptr<McuBus> mcu_;
};

bool Simulator::openTerminal(std::string& error) {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  // Raw at once, so nothing is echoed or changed before the flasher sets its own mode.
  termios tio{};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  char name[256];
  if (::ttyname_r(slave_, name, sizeof name) != 0) {
    error = "cannot name the pseudo-terminal";
    return false;
  }
  ttyName_ = name;
  portName_ = ttyName_;
  if (!options_.linkPath.empty()) {
    struct stat st {};
    if (::lstat(options_.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      ::unlink(options_.linkPath.c_str());
    if (::symlink(ttyName_.c_str(), options_.linkPath.c_str()) != 0) {
      error = "cannot make the link " + options_.linkPath + ": " + std::strerror(errno);
      return false;
    }
    portName_ = options_.linkPath;
  }
  return true;
}

bool Simulator::startMcus(std::string& error) {
  mcu_ = std::make_unique<McuBus>(options_.mcu);
  if (!mcu_->start(error))
    return false;
  // The first entry attempt must find them in their application, as on a powered-up line.
  if (!options_.mcu.appPath.empty() && !mcu_->waitForApplications(std::chrono::seconds(10))) {
    error = "the MCUs did not start the application of " + options_.mcu.appPath + " within 10 s";
    return false;
  }
  return true;
}

void Simulator::sendMcuReplies() {
  const std::vector<std::uint8_t> replies = mcu_->takeReplies();
  if (!unplugged_ && !replies.empty() && !writeAll(master_, replies.data(), replies.size()))
    say(std::string("cannot write a reply: ") + std::strerror(errno));
}

bool Simulator::reportMcus(const DeviceFlash* expected) {
  const McuReport report = mcu_->stop(expected, options_.verifyPath);
  for (const std::string& line : mcuReportLines(report))
    say(line);
  if (!options_.summaryPath.empty()) {
    std::FILE* file = std::fopen(options_.summaryPath.c_str(), "w");
    if (file == nullptr || std::fputs(mcuReportJson(report).c_str(), file) < 0) {
      say("cannot write " + options_.summaryPath);
      if (file != nullptr)
        std::fclose(file);
      return false;
    }
    std::fclose(file);
  }
  return report.failures.empty();
}

bool Simulator::startCommand(std::string& error) {
  std::vector<std::string> args;
  for (const std::string& arg : options_.command)
    args.push_back(replaceAll(arg, "{port}", portName_));
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  child_ = ::fork();
  if (child_ < 0) {
    error = std::string("cannot start the command: ") + std::strerror(errno);
    return false;
  }
  if (child_ == 0) {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "busflash-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(kExecFailedStatus);
  }
  return true;
}

void Simulator::recordTiming(const Message& message, std::int64_t replyUs) {
  if (timing_ == nullptr)
    return;
  std::fprintf(timing_, "%s,0x%04X,%lld,%lld,", messageKindName(message.kind),
               static_cast<unsigned>(message.pageAddress), static_cast<long long>(message.firstUs),
               static_cast<long long>(message.lastUs));
  if (replyUs >= 0)
    std::fprintf(timing_, "%lld\n", static_cast<long long>(replyUs));
  else
    std::fputs("\n", timing_);
}

void Simulator::reportViolations() {
  // The model expects its own replies; real firmware answers as it does, and is judged by them.
  if (mcu_)
    return;
  const std::vector<std::string>& all = bus_.violations();
  for (; violationsShown_ < all.size(); ++violationsShown_)
    say("protocol violation: " + all[violationsShown_]);
}

void Simulator::readLine() {
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0)
      break;  // EAGAIN: all read; EIO cannot come while we hold the slave side
    received_.clear();
    const std::int64_t now = nowUs();
    if (mcu_)
      mcu_->lineIn(buffer, static_cast<std::size_t>(n), Clock::now());
    bus_.receive(buffer, static_cast<std::size_t>(n), now, received_);
    for (Message& message : received_) {
      if (options_.unplugOn == message.kind) {
        recordTiming(message, -1);
        unplug();
        reportViolations();
        return;
      }
      if (mcu_) {  // the MCUs answer for themselves
        recordTiming(message, -1);
        continue;
      }
      if (options_.randomSeed && !message.reply.empty())
        message.reply = randomReply();
      const int kindDelay = options_.replyDelayMs[static_cast<std::size_t>(message.kind)];
      const std::int64_t delayMs = kindDelay >= 0 ? kindDelay : options_.delayMs;
      if (message.reply.empty() && !message.unplugAfterReply) {
        noteReply(message);
        recordTiming(message, -1);
      } else {
        pending_.push_back(Pending{now + delayMs * 1000, std::move(message)});
      }
    }
  }
  reportViolations();
}

// 1 to 24 bytes, each an acknowledgement or any byte at all with even odds. The generator is
// our own, so a seed gives the same replies everywhere.
std::vector<std::uint8_t> Simulator::randomReply() {
  if (random_ == 0)
    random_ = *options_.randomSeed;
  auto next = [this] {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return random_;
  };
  std::vector<std::uint8_t> reply(1 + next() % 24);
  for (std::uint8_t& byte : reply) {
    const std::uint32_t r = next();
    byte = (r & 0x100) != 0 ? options_.bus.faults.ack : static_cast<std::uint8_t>(r);
  }
  return reply;
}

// A run counts as acknowledged throughout when the count, all 29 pages and the finish were each
// answered with exactly one acknowledgement per device; only then may the flasher report success.
void Simulator::noteReply(const Message& message) {
  const bool all = std::count(message.reply.begin(), message.reply.end(), kAck) ==
                   static_cast<std::ptrdiff_t>(options_.bus.devices);
  switch (message.kind) {
    case MessageKind::kEntry:
      acknowledged_ = true;
      pagesAcknowledged_ = 0;
      break;
    case MessageKind::kCount:
      acknowledged_ = acknowledged_ && all;
      break;
    case MessageKind::kPage:
      acknowledged_ = acknowledged_ && all;
      pagesAcknowledged_ += all ? 1 : 0;
      break;
    case MessageKind::kFinish:
      if (acknowledged_ && all && pagesAcknowledged_ == kPageCount)
        ++acknowledgedRuns_;
      acknowledged_ = false;
      break;
    default:
      break;
  }
}

void Simulator::unplug() {
  say("unplugged: the terminal is closed");
  ::close(master_);
  ::close(slave_);
  master_ = slave_ = -1;
  unplugged_ = true;
  pending_.clear();
}

void Simulator::sendDueReplies() {
  while (!pending_.empty() && pending_.front().dueUs <= nowUs()) {
    const Message message = std::move(pending_.front().message);
    pending_.pop_front();
    if (!message.reply.empty() && !writeAll(master_, message.reply.data(), message.reply.size()))
      say(std::string("cannot write a reply: ") + std::strerror(errno));
    noteReply(message);
    recordTiming(message, nowUs());
    if (message.kind == MessageKind::kPage && child_ > 0 &&
        static_cast<int>(message.pageAddress / kPageSize) == options_.killAfterPage) {
      say(std::string("sending ") + strsignal(options_.killSignal) + " to the command");
      ::kill(child_, options_.killSignal);
    }
    if (message.unplugAfterReply) {
      unplug();
      return;
    }
  }
}

void Simulator::serve() {
  for (;;) {
    int timeoutMs = -1;
    if (!pending_.empty()) {
      const std::int64_t left = pending_.front().dueUs - nowUs();
      timeoutMs = left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
    }
    pollfd fds[3] = {
        {signalPipe[0], POLLIN, 0}, {master_, POLLIN, 0}, {mcu_ ? mcu_->wakeFd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, unplugged_ ? 1 : 3, timeoutMs);
    if (ready < 0 && errno != EINTR) {
      say(std::string("poll failed: ") + std::strerror(errno));
      return;
    }
    if (!unplugged_ && (fds[1].revents & POLLIN) != 0)
      readLine();
    if (!unplugged_)
      sendDueReplies();
    if (mcu_ && (fds[2].revents & POLLIN) != 0)
      sendMcuReplies();
    if ((fds[0].revents & POLLIN) == 0)
      continue;
    unsigned char signal = 0;
    while (::read(signalPipe[0], &signal, 1) == 1) {
      if (signal == SIGCHLD && child_ > 0) {
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) == child_) {
          if (timing_ != nullptr) {  // the end of the last reply window, as seen from here
            const long long now = static_cast<long long>(nowUs());
            std::fprintf(timing_, "exit,0x0000,%lld,%lld,\n", now, now);
          }
          childStatus_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
          child_ = -1;
          return;
        }
      } else if (signal != SIGCHLD) {
        if (child_ < 0)
          return;
        ::kill(child_, signal);  // the command decides how to end; we wait for it
      }
    }
  }
}

int Simulator::finish(const DeviceFlash* expected) {
  if (!unplugged_) {
    readLine();  // the command's last bytes may still be on their way
    bus_.finish();
    reportViolations();
  }
  while (!pending_.empty()) {
    recordTiming(pending_.front().message, -1);
    pending_.pop_front();
  }
  bool failed = !mcu_ && !bus_.violations().empty();
  // However the command ended, it must have let go of the line, or nobody else could open it.
  int exclusive = 0;
  if (!options_.command.empty() && !unplugged_ && ::ioctl(slave_, TIOCGEXCL, &exclusive) == 0 &&
      exclusive != 0) {
    say("the terminal is left in exclusive mode: no other program can open it");
    failed = true;
  }
  if (mcu_) {
    failed = !reportMcus(expected) || failed;
    if (!options_.linkPath.empty())
      ::unlink(options_.linkPath.c_str());
    return failed ? kCheckFailedStatus : options_.command.empty() ? 0 : childStatus_;
  }
  say(std::to_string(bus_.runsFinished()) + " run(s) finished, " +
      std::to_string(bus_.violations().size()) + " protocol violation(s)");
  say(std::to_string(acknowledgedRuns_) + " run(s) acknowledged throughout by every device");
  const std::vector<DeviceState>& devices = bus_.devices();
  for (std::size_t d = 0; d < devices.size(); ++d) {
    char line[160];
    std::snprintf(line, sizeof line, "device %zu: %d pages written, flash FNV-1a 0x%08x", d + 1,
                  devices[d].pagesWritten, fnv1a(devices[d].flash));
    std::string text = line;
    if (expected != nullptr) {
      std::size_t at = 0;
      while (at < kProgrammedEnd && devices[d].flash[at] == (*expected)[at])
        ++at;
      if (at == kProgrammedEnd) {
        text += ", verified";
      } else {
        std::snprintf(line, sizeof line, ", differs from %s at 0x%04zx (0x%02x, 0x%02x expected)",
                      options_.verifyPath.c_str(), at, devices[d].flash[at], (*expected)[at]);
        text += line;
        failed = true;
      }
    }
    say(text);
  }
  if (!options_.linkPath.empty())
    ::unlink(options_.linkPath.c_str());
  if (failed)
    return kCheckFailedStatus;
  return options_.command.empty() ? 0 : childStatus_;
}

bool installSignals() {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  for (int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP})
    ::sigaction(signal, &action, nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<SimOptions> parsed =
      parseSimOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!parsed) {
    say(error + " (see --help)");
    return kUsageStatus;
  }
  const SimOptions& options = *parsed;
  if (options.help) {
    std::fputs(simHelp().c_str(), stdout);
    return 0;
  }

  DeviceFlash expected{};
  if (!options.verifyPath.empty() && !readHexFile(options.verifyPath, expected, error)) {
    say(error);
    return kUsageStatus;
  }
  std::FILE* timing = nullptr;
  if (!options.timingPath.empty()) {
    timing = std::fopen(options.timingPath.c_str(), "w");
    if (timing == nullptr) {
      say("cannot write " + options.timingPath);
      return kUsageStatus;
    }
    std::fputs("kind,page,first_us,last_us,reply_us\n", timing);
  }

  Simulator simulator(options, timing);
  if (!installSignals() || !simulator.openTerminal(error) ||
      (!options.mcu.firmwarePath.empty() && !simulator.startMcus(error))) {
    say(error);
    return kUsageStatus;
  }
  if (options.command.empty()) {
    std::printf("%s\n", simulator.portName().c_str());
    std::fflush(stdout);
    say("serving " + std::to_string(options.bus.devices) + " device(s) on " + simulator.portName() +
        "; stop with Ctrl-C");
  } else if (!simulator.startCommand(error)) {
    say(error);
    return kUsageStatus;
  }
  simulator.serve();
  const int status = simulator.finish(options.verifyPath.empty() ? nullptr : &expected);
  if (timing != nullptr)
    std::fclose(timing);
  return status;
}
