// The pacer of the MCUs on the wall clock, with our bootloader in simavr and the demo application
// started first: the flasher's bytes go onto the line no sooner than they were read and a fraction
// of a millisecond later at the most, and an MCU's answer is handed out no sooner than it is whole
// on the line. The bounds hold however the machine schedules this thread: a late thread reads
// later, and the pacer places what it reads from then on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcu_bus.h"
#include "mcu_pacer.h"
#include "sim_command_line.h"

namespace {

using Clock = McuBus::Clock;

const std::string kBoot = std::string(BUSFLASH_MCU_FIRMWARE_DIR) + "/busflash-boot.elf";
const std::string kDemo = std::string(BUSFLASH_SOURCE_DIR) + "/examples/demo.hex";

TEST(McuPacer, PlacesTheFlashersBytesAtOnceAndHandsOutAnswersNoSooner) {
  std::string error;
  const std::optional<SimOptions> options =
      parseSimOptions({"--firmware", kBoot, "--devices", "1", "--app", kDemo}, error);
  ASSERT_TRUE(options) << error;
  MessageReader reader(options->bus.entry);
  McuBus bus(options->mcu, reader, McuPacing::kRealTime);
  ASSERT_TRUE(bus.start(error)) << error;
  // Started as busflash-sim starts them: in their application, on the wall clock.
  ASSERT_TRUE(bus.waitForApplications(std::chrono::seconds(10)));
  McuPacer pacer(bus);
  const auto lineNs = [&bus] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - bus.lineZero())
        .count();
  };
  std::vector<Message> messages;
  struct Handed {
    std::uint8_t value;
    Clock::time_point whole;
    Clock::time_point handed;
  };
  std::vector<Handed> answers;
  const auto runFor = [&](std::chrono::milliseconds span) {
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end) {
      std::vector<std::uint8_t> bytes;
      std::vector<Clock::time_point> whole;
      pacer.step(bytes, whole);
      for (std::size_t i = 0; i < bytes.size(); ++i)
        answers.push_back({bytes[i], whole[i], Clock::now()});
      std::this_thread::sleep_until(std::min(pacer.nextStep(), end));
    }
  };
  // Bytes read now: where the pacer put them on the line, against the clock before and after.
  const auto lineIn = [&](const std::vector<std::uint8_t>& bytes) {
    const std::int64_t before = lineNs();
    pacer.lineIn(bytes.data(), bytes.size(), Clock::now(), 0, messages);
    const std::int64_t after = lineNs();
    const std::int64_t start = bus.heardToNs() - static_cast<std::int64_t>(bytes.size()) * kByteNs;
    EXPECT_GE(start, before);
    EXPECT_LE(start - after, kMaxBehindNs) << "placed " << start - after << " ns after it was read";
    return start;
  };

  runFor(std::chrono::milliseconds(5));
  lineIn(std::vector<std::uint8_t>(kResetByteCount, kResetByte));
  runFor(std::chrono::milliseconds(100));  // the application resets the chip into the bootloader
  const std::int64_t entryStart =
      lineIn(std::vector<std::uint8_t>(std::begin(kEntrySequence), std::end(kEntrySequence)));
  runFor(std::chrono::milliseconds(5));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value, kAck);
  // Whole on the line once the entry sequence and the answer's own byte are: index 0 answers at
  // once.
  const std::int64_t wholeNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(answers[0].whole - bus.lineZero())
          .count();
  EXPECT_GE(wholeNs, entryStart + static_cast<std::int64_t>(sizeof kEntrySequence + 1) * kByteNs);
  EXPECT_GE(answers[0].handed, answers[0].whole);
  pacer.catchUp();
  bus.stop(nullptr, "");
}

}  // namespace
