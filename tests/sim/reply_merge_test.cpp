// The devices' side of the simulated line: bytes from several MCUs merged in time order, and
// overlapping bytes read as a UART reads the AND the line holds.

#include "reply_merge.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kByteNs = 10000;

TEST(ReplyMerge, BytesInTheirOwnSlotsStayApartInTimeOrder) {
  ReplyMerge line(3, kByteNs);
  line.transmit(2, 40000, 0x6F);  // sent out of order by the threads
  line.transmit(0, 0, 0x6F);
  line.transmit(1, 20000, 0x41);
  for (int mcu = 0; mcu < 3; ++mcu)
    line.progress(mcu, 100000);
  const std::vector<MergedByte> bytes = line.takeSettled();
  ASSERT_EQ(bytes.size(), 3u);
  EXPECT_EQ(bytes[0].startNs, 0);
  EXPECT_EQ(bytes[0].endNs, kByteNs);
  EXPECT_EQ(bytes[1].value, 0x41);
  EXPECT_EQ(bytes[2].mcus, std::vector<int>{2});
}

// A low bit dominates, and the flasher's UART samples the middle of each bit from a start bit:
// two bytes that start within half a bit of each other read as their AND; one that starts half a
// byte into the other reads as what the line holds from each start bit on (0x6F and 0x3C, 5 us
// apart: 0x0F from the first start bit, 0xFE from a fall in the second byte's data); touching end
// to start is no overlap.
TEST(ReplyMerge, OverlappingBytesReadAsTheLineHoldsThem) {
  struct Case {
    std::int64_t secondStartNs;
    std::vector<std::uint8_t> read;
  };
  for (const Case& c : {Case{0, {0x6F & 0x3C}}, Case{400, {0x6F & 0x3C}}, Case{5000, {0x0F, 0xFE}},
                        Case{10000, {0x6F, 0x3C}}}) {
    ReplyMerge line(2, kByteNs);
    line.transmit(0, 0, 0x6F);
    line.transmit(1, c.secondStartNs, 0x3C);
    const std::vector<MergedByte> bytes = line.takeAll();
    std::vector<std::uint8_t> read;
    for (const MergedByte& byte : bytes)
      read.push_back(byte.value);
    EXPECT_EQ(read, c.read) << c.secondStartNs;
    if (c.secondStartNs < 10000) {
      EXPECT_EQ(bytes[0].mcus, (std::vector<int>{0, 1})) << c.secondStartNs;
      EXPECT_EQ(bytes[0].sent, (std::vector<std::uint8_t>{0x6F, 0x3C})) << c.secondStartNs;
    }
  }
}

// A UART's bytes follow one another, each on the wire up to its own stop bit: a firmware whose
// rate is a little faster than the line's (58,823 baud from UBRR on a line of 57,600) does not
// collide with itself.
TEST(ReplyMerge, OneSendersBytesEndAtItsOwnRate) {
  ReplyMerge line(1, 173611);
  line.transmit(0, 0, 170000, 0x14);
  line.transmit(0, 170000, 340000, 0x10);
  const std::vector<MergedByte> bytes = line.takeAll();
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0].value, 0x14);
  EXPECT_EQ(bytes[0].mcus.size(), 1u);
  EXPECT_EQ(bytes[1].value, 0x10);
  EXPECT_EQ(bytes[1].startNs, 170000);
}

// Census answers of two devices on one index, the second 0.3 us late: four bytes read, each the
// AND of both, and the next device's answer in its own slot stays whole.
TEST(ReplyMerge, AnswersOfOneSlotMergeByteForByte) {
  ReplyMerge line(3, kByteNs);
  const std::uint8_t a[] = {0x80, 0x9A, 0xE5, 0xA3};
  const std::uint8_t b[] = {0x80, 0xBA, 0xC5, 0xB8};
  const std::uint8_t c[] = {0x81, 0xA2, 0xDD, 0x95};
  for (int k = 0; k < 4; ++k) {
    line.transmit(0, k * kByteNs, a[k]);
    line.transmit(1, 300 + k * kByteNs, b[k]);
    line.transmit(2, 45000 + k * kByteNs, c[k]);
  }
  const std::vector<MergedByte> bytes = line.takeAll();
  ASSERT_EQ(bytes.size(), 8u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(bytes[k].value, a[k] & b[k]) << k;
    EXPECT_EQ(bytes[k].mcus, (std::vector<int>{0, 1})) << k;
    EXPECT_EQ(bytes[4 + k].value, c[k]) << k;
  }
}

// A chain of overlaps is one collision however long, read from its falls: 0xFF, then 0xF0 8 us
// later (the first byte's stop bit reads 0: 0x7F), then 0x3F 16 us after the first, which starts
// the next byte the UART reads.
TEST(ReplyMerge, AChainOfOverlapsReadsFromItsFalls) {
  ReplyMerge line(3, kByteNs);
  line.transmit(0, 0, 0xFF);
  line.transmit(1, 8000, 0xF0);
  line.transmit(2, 16000, 0x3F);
  const std::vector<MergedByte> bytes = line.takeAll();
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0].value, 0x7F);
  EXPECT_EQ(bytes[0].mcus, (std::vector<int>{0, 1}));
  EXPECT_EQ(bytes[1].value, 0x3F);
  EXPECT_EQ(bytes[1].startNs, 16000);
  EXPECT_EQ(bytes[1].endNs, 26000);
}

// A byte is given out only once no MCU can still start one that overlaps it: every MCU must have
// run past its end.
TEST(ReplyMerge, AByteSettlesOnceEveryMcuHasRunPastItsEnd) {
  ReplyMerge line(2, kByteNs);
  line.transmit(0, 0, 0x6F);
  line.progress(0, 50000);
  line.progress(1, 9999);
  EXPECT_TRUE(line.takeSettled().empty());
  line.transmit(1, 9999, 0x00);  // still in time to overlap it
  line.progress(1, 20000);
  const std::vector<MergedByte> bytes = line.takeSettled();
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0].value, 0x6F);
  EXPECT_EQ(bytes[1].value, 0x00);
  EXPECT_TRUE(line.takeSettled().empty());
}

}  // namespace
