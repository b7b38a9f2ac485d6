// HEX input far beyond what the loader holds at once, run end to end: the flasher against the
// simulator, which checks at the end that every device holds what the file's records set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "hex_record.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

constexpr std::size_t kPiece = 1023;  // the most the loader reads of a line at once

std::string record(unsigned address, const std::vector<unsigned>& data) {
  return hexRecord(address, data);
}

// The flasher run by the simulator, which verifies the devices against verifyHex.
CommandResult flashThroughSimulator(const TempDir& dir, const std::string& hex,
                                    const std::string& verifyHex, std::chrono::seconds limit) {
  CommandOptions options;
  options.timeout = limit;
  options.ownProcessGroup = true;
  const std::string link = (dir.path() / "port").string();
  return runCommand(
      {BUSFLASH_SIM, "--link", link, "--verify", verifyHex, "--", BUSFLASH_BINARY, link, hex},
      options);
}

std::string flashedOutput(const std::string& hexPath, const std::string& loaderLines,
                          const std::string& port) {
  std::string out = "1: " + port + " | " + hexPath + "\n" + loaderLines +
                    "Serial port opened successfully !\nooo | Bootloader entered.\n"
                    "ooo | Device count = 3\n";
  for (unsigned address = 0; address < 0x3A00; address += 0x200) {
    char line[64];
    std::snprintf(line, sizeof line, "ooo | Address 0x%04x written, devices ok = 3 \n", address);
    out += line;
  }
  return out + "ooo | Device count = 3\nNo errors. Bye.\n";
}

// A 1 MiB line is read in pieces of 1,023 characters, each taken as a line of its own; the
// records before and after it still load.
TEST(LargeInput, LineOf1MiBIsReadInPieces) {
  TempDir dir;
  const std::string first = record(0x0000, {0x11, 0x22});
  const std::string last = record(0x3000, {0x33});
  const std::string longLine = std::string(std::size_t{1} << 20, 'A') + "\n";
  const std::string hex = dir.write("long_line.hex", first + longLine + last);
  const std::string verify = dir.write("loaded.hex", first + last + ":00000001FF\n");

  std::string reports;
  for (std::size_t at = 0; at < longLine.size(); at += kPiece) {
    const std::string piece = longLine.substr(at, kPiece);
    reports += "Invalid line in hexfile: " + piece + "\n";
  }
  const CommandResult result = flashThroughSimulator(dir, hex, verify, std::chrono::seconds(60));
  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(result.out == flashedOutput(hex, reports, (dir.path() / "port").string()))
      << "the output differs; its first 2000 bytes:\n"
      << result.out.substr(0, 2000);
}

// 1 GiB of records through a named pipe, so no disk has to hold it: the flasher reads it to
// its end within a memory limit far below the file's size, and the last records win.
TEST(LargeInput, HexFileOf1GiBLoadsInBoundedMemoryAndTime) {
  TempDir dir;
  const std::string fifo = (dir.path() / "huge.hex").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // One block sets the whole image; a line that is no record ends it, so the reports count
  // the blocks read. The last lines set a few bytes apart from every block.
  std::string blockRecords;
  for (unsigned address = 0; address < 0x4000; address += 16) {
    std::vector<unsigned> data;
    for (unsigned k = 0; k < 16; ++k)
      data.push_back(((address >> 4) ^ k) & 0xFF);
    blockRecords += record(address, data);
  }
  const std::string block = blockRecords + "end of block\n";
  const std::size_t blocks = (std::size_t{1} << 30) / block.size() + 1;
  const std::string tail = record(0x0000, {0xDE, 0xAD, 0xBE, 0xEF}) + ":00000001FF\n";
  const std::string verifyPath = dir.write("loaded.hex", blockRecords + tail);

  std::atomic<bool> complete{false};
  std::thread writer([&] {
    // Waits for the reader without blocking for good, should the flasher never open the pipe.
    int fd = -1;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fd < 0 && std::chrono::steady_clock::now() < giveUp) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0)
      return;
    ::fcntl(fd, F_SETFL, 0);  // blocking writes from here on
    auto writeAll = [fd](const std::string& text) {
      for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          return false;  // the reader went away
        done += static_cast<std::size_t>(n);
      }
      return true;
    };
    bool ok = true;
    for (std::size_t b = 0; b < blocks && ok; ++b)
      ok = writeAll(block);
    complete = ok && writeAll(tail);
    ::close(fd);
  });

  const auto started = std::chrono::steady_clock::now();
  const CommandResult result =
      flashThroughSimulator(dir, fifo, verifyPath, std::chrono::seconds(600));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  writer.join();
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);  // the largest of the simulator and the flasher

  ASSERT_TRUE(result.exited()) << describe(result);
  EXPECT_TRUE(complete) << "the flasher stopped reading before the end";
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string reports;
  for (std::size_t b = 0; b < blocks; ++b)
    reports += "Invalid line in hexfile: end of block\n\n";
  EXPECT_TRUE(result.out == flashedOutput(fifo, reports, (dir.path() / "port").string()))
      << "the output differs; its last 2000 bytes:\n"
      << result.out.substr(result.out.size() > 2000 ? result.out.size() - 2000 : 0);
  // Loose bounds for a shared machine: the file is 1,024 MiB, a sanitizer build needs tens.
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "KiB at most";
  EXPECT_LT(seconds, 300);
  std::printf("1 GiB through the flasher and simulator: %.1f s, largest resident set %ld KiB\n",
              seconds, usage.ru_maxrss);
}

}  // namespace
