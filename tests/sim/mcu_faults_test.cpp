// The faults of the MCUs' line: what each MCU hears of the flasher's bytes. A fault given once
// acts in the first message it names; --corrupt, one more fault, in every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "mcu_line.h"
#include "message_reader.h"
#include "wire_bytes.h"

namespace {

constexpr std::size_t kFrameSize = kPageHeaderSize + kPageSize + 1;

// The bytes of one whole run as the flasher sends them, every data byte 0x11.
std::vector<std::uint8_t> wholeRun() {
  std::vector<std::uint8_t> bytes(std::begin(kEntrySequence), std::end(kEntrySequence));
  bytes.push_back(kCountRequest);
  for (std::size_t page = 0; page < kPageCount; ++page) {
    std::vector<std::uint8_t> frame = {kPageCommand, 0x00,
                                       static_cast<std::uint8_t>(page * kPageSize >> 8)};
    frame.insert(frame.end(), kPageSize, 0x11);
    frame.push_back(static_cast<std::uint8_t>(std::accumulate(frame.begin() + 2, frame.end(), 0u)));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  bytes.push_back(kFinishCommand);
  return bytes;
}

// Where a byte of a page's frame stands in a run.
std::size_t inFrame(std::size_t page, std::size_t offset) {
  return sizeof kEntrySequence + 1 + page * kFrameSize + offset;
}

TEST(McuLineFaults, CorruptActsInEveryRunAndADamageInTheFirstOnly) {
  McuConfig config;
  config.devices = 3;
  config.corruptDevice = 2;
  config.corruptPage = 1;
  McuLineFault damage;
  damage.type = LineFaultType::kDamage;
  damage.mcu = 3;
  damage.kind = MessageKind::kPage;
  damage.page = 1;
  damage.offset = kPageHeaderSize + 100;
  damage.value = 0x55;
  config.lineFaults = {damage};
  std::array<std::uint8_t, 4> entry{};
  std::copy(std::begin(kEntrySequence), std::end(kEntrySequence), entry.begin());
  MessageReader reader(entry);
  McuLine line(config, reader);

  const std::vector<std::uint8_t> run = wholeRun();
  McuLine::Deliveries heard(3);
  std::vector<Message> messages;
  for (int r = 0; r < 2; ++r)
    line.carry(run.data(), run.size(), 0, 0, heard, messages);
  ASSERT_EQ(messages.size(), 2 * (kPageCount + 3));
  EXPECT_TRUE(reader.violations().empty());

  const std::size_t corrupted = inFrame(1, kPageHeaderSize + 100);
  for (std::size_t mcu = 0; mcu < 3; ++mcu) {
    ASSERT_EQ(heard[mcu].size(), 2 * run.size());
    for (std::size_t at = 0; at < heard[mcu].size(); ++at) {
      const std::size_t inRun = at % run.size();
      std::uint8_t expected = run[inRun];
      if (inRun == corrupted && mcu == 1)
        expected ^= 0x04;
      if (inRun == corrupted && mcu == 2 && at < run.size())
        expected = 0x55;
      ASSERT_EQ(heard[mcu][at].second, expected) << "MCU " << mcu + 1 << ", byte " << at;
      // One byte time each, back to back.
      ASSERT_EQ(heard[mcu][at].first, static_cast<std::int64_t>(at) * kByteNs);
    }
  }
}

}  // namespace
