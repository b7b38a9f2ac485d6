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

// One MCU running our bootloader and the demo application, started as busflash-sim starts
// them: in their application, on the wall clock.
class McuPacerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    options_ = parseSimOptions({"--firmware", kBoot, "--devices", "1", "--app", kDemo}, error);
    ASSERT_TRUE(options_) << error;
    reader_.emplace(options_->bus.entry);
    bus_.emplace(options_->mcu, *reader_, McuPacing::kRealTime);
    ASSERT_TRUE(bus_->start(error)) << error;
    ASSERT_TRUE(bus_->waitForApplications(std::chrono::seconds(10)));
  }

  struct Handed {
    std::uint8_t value;
    Clock::time_point whole;   // when the answer is whole on the line
    Clock::time_point handed;  // when the pacer handed it out
  };

  // Steps the pacer for span as busflash-sim's loop does, sleeping until each next step; what it
  // hands out goes into answers.
  void runFor(McuPacer& pacer, std::chrono::milliseconds span, std::vector<Handed>& answers) {
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end) {
      std::vector<std::uint8_t> bytes;
      std::vector<Clock::time_point> whole;
      pacer.step(bytes, whole);
      for (std::size_t i = 0; i < bytes.size(); ++i)
        answers.push_back({bytes[i], whole[i], Clock::now()});
      std::this_thread::sleep_until(std::min(pacer.nextStep(), end));
    }
  }

  std::optional<SimOptions> options_;
  std::optional<MessageReader> reader_;
  std::optional<McuBus> bus_;
};

TEST_F(McuPacerTest, PlacesTheFlashersBytesAtOnceAndHandsOutAnswersNoSooner) {
  McuBus& bus = *bus_;
  McuPacer pacer(bus);
  const auto lineNs = [&bus] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - bus.lineZero())
        .count();
  };
  std::vector<Message> messages;
  std::vector<Handed> answers;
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

  runFor(pacer, std::chrono::milliseconds(5), answers);
  lineIn(std::vector<std::uint8_t>(kResetByteCount, kResetByte));
  runFor(pacer, std::chrono::milliseconds(100), answers);  // the application resets the chip
  const std::int64_t entryStart =
      lineIn(std::vector<std::uint8_t>(std::begin(kEntrySequence), std::end(kEntrySequence)));
  runFor(pacer, std::chrono::milliseconds(5), answers);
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

// The simulator away (stopped, not scheduled) from just after the flasher's bytes came until
// busflash has ended: the MCUs were not run on meanwhile, so the answer they make when they are
// caught up went out nowhere, as late as the time that passed since it was due.
TEST_F(McuPacerTest, AnAnswerMadeOnlyOnCatchingUpCountsAsLate) {
  McuBus& bus = *bus_;
  McuPacer pacer(bus);
  std::vector<Message> messages;
  std::vector<Handed> answers;
  const std::vector<std::uint8_t> reset(kResetByteCount, kResetByte);
  pacer.lineIn(reset.data(), reset.size(), Clock::now(), 0, messages);
  runFor(pacer, std::chrono::milliseconds(100), answers);  // the application resets the chip
  pacer.lineIn(kEntrySequence, sizeof kEntrySequence, Clock::now(), 0, messages);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pacer.catchUp();
  EXPECT_GT(pacer.lateSendNs(), kMaxBehindNs);
  EXPECT_LT(pacer.lateSendNs(), 5'000'000'000);
  bus.stop(nullptr, "");
}

}  // namespace
