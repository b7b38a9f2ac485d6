#pragma once

#include <poll.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The pty carrier's terminal: the master side of a pseudo-terminal, whose slave the flasher
// opens by name. Only the master is held, so that the flasher finds no other process on its
// port. The terminal keeps its settings and any bytes written to it while no one holds the
// slave; reading the master then fails, and the line waits for the next open instead.
class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Makes the terminal, raw, and the link to it when linkPath is not empty.
  bool open(const std::string& linkPath, std::string& error);

  // The name to give the flasher: the link, or the terminal itself.
  const std::string& portName() const { return portName_; }

  // What to poll for input: the master while the slave is held, otherwise a watch that wakes at
  // the slave's next open. Polling the master then would report its hang-up without end.
  pollfd pollInput() const;

  // Takes what the poll reported: appends the bytes that arrived (none while the slave is not
  // held) and notes whether the slave is held now.
  void readInput(short revents, std::vector<std::uint8_t>& bytes);

  // Queues bytes for the flasher to read; false when the write failed.
  bool write(const std::uint8_t* bytes, std::size_t count);

  // Closes the terminal, as an adapter that is pulled out: the flasher's reads and writes fail.
  void unplug();
  bool unplugged() const { return master_ < 0; }

  // After the flasher has ended: whatever stopped it, it must have let go of the terminal and,
  // when checkSettings, put its settings back. Returns what it left behind, a sentence each.
  std::vector<std::string> leftBehind(bool checkSettings) const;

 private:
  void drainWatch();

  int master_ = -1;
  int watch_ = -1;  // inotify: the slave's opens
  bool slaveHeld_ = false;
  termios settings_{};  // as the terminal was made
  std::string ttyName_;
  std::string portName_;
  std::string linkPath_;  // removed again when the line goes
};
