// Runs a command and writes what it cost as one JSON object: wall time from just before the
// fork to the reaping of the child, user and system CPU time and peak resident memory from
// wait4's resource usage. Ends with the command's exit status (128 + signal when killed).
// Usage: run_measured OUT.json COMMAND [ARGS...]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: run_measured OUT.json COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  const double start = monotonicSeconds();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 127;
    }
  }
  const double end = monotonicSeconds();
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 127;
  }
  const nlohmann::ordered_json cost = {{"start_s", start},
                                       {"end_s", end},
                                       {"wall_s", end - start},
                                       {"user_s", seconds(usage.ru_utime)},
                                       {"sys_s", seconds(usage.ru_stime)},
                                       {"max_rss_kib", usage.ru_maxrss},
                                       {"exit_status", exitStatus}};
  std::fputs((cost.dump() + "\n").c_str(), out);
  std::fclose(out);
  return exitStatus;
}
