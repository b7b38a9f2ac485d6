// The devices' side of the simulated line: bytes from several MCUs merged in time order, and
// overlapping bytes colliding into their AND.

#include "reply_line.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kByteNs = 10000;

TEST(ReplyLine, BytesInTheirOwnSlotsStayApartInTimeOrder) {
  ReplyLine line(3, kByteNs);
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

// A low bit dominates: two bytes on the wire at once arrive as one, the AND of both, however far
// into the first the second starts; touching end to start is no overlap.
TEST(ReplyLine, OverlappingBytesCollideIntoTheirAnd) {
  struct Case {
    std::int64_t secondStartNs;
    std::size_t bytes;
    std::uint8_t first;
  };
  for (const Case& c :
       {Case{0, 1, 0x6F & 0x3C}, Case{9999, 1, 0x6F & 0x3C}, Case{10000, 2, 0x6F}}) {
    ReplyLine line(2, kByteNs);
    line.transmit(0, 0, 0x6F);
    line.transmit(1, c.secondStartNs, 0x3C);
    const std::vector<MergedByte> bytes = line.takeAll();
    ASSERT_EQ(bytes.size(), c.bytes) << c.secondStartNs;
    EXPECT_EQ(bytes[0].value, c.first) << c.secondStartNs;
    if (c.bytes == 1) {
      EXPECT_EQ(bytes[0].mcus, (std::vector<int>{0, 1}));
      EXPECT_EQ(bytes[0].sent, (std::vector<std::uint8_t>{0x6F, 0x3C}));
      EXPECT_EQ(bytes[0].endNs, c.secondStartNs + kByteNs);
    }
  }
}

// A UART's bytes follow one another, each on the wire up to its own stop bit: a firmware whose
// rate is a little faster than the line's (58,823 baud from UBRR on a line of 57,600) does not
// collide with itself.
TEST(ReplyLine, OneSendersBytesEndAtItsOwnRate) {
  ReplyLine line(1, 173611);
  line.transmit(0, 0, 170000, 0x14);
  line.transmit(0, 170000, 340000, 0x10);
  const std::vector<MergedByte> bytes = line.takeAll();
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0].value, 0x14);
  EXPECT_EQ(bytes[0].endNs, 170000);
  EXPECT_EQ(bytes[1].value, 0x10);
  EXPECT_EQ(bytes[1].endNs, 340000);
}

// A chain of overlaps is one collision, however long.
TEST(ReplyLine, ACollisionGrowsWithEveryByteThatOverlapsIt) {
  ReplyLine line(3, kByteNs);
  line.transmit(0, 0, 0xFF);
  line.transmit(1, 8000, 0xF0);
  line.transmit(2, 16000, 0x3F);
  const std::vector<MergedByte> bytes = line.takeAll();
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(bytes[0].value, 0x30);
  EXPECT_EQ(bytes[0].endNs, 26000);
}

// A byte is given out only once no MCU can still start one that overlaps it: every MCU must have
// run past its end.
TEST(ReplyLine, AByteSettlesOnceEveryMcuHasRunPastItsEnd) {
  ReplyLine line(2, kByteNs);
  line.transmit(0, 0, 0x6F);
  line.progress(0, 50000);
  line.progress(1, 9999);
  EXPECT_TRUE(line.takeSettled().empty());
  line.transmit(1, 9999, 0x00);  // still in time to collide
  line.progress(1, 20000);
  const std::vector<MergedByte> bytes = line.takeSettled();
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(bytes[0].value, 0x00);
  EXPECT_TRUE(line.takeSettled().empty());
}

}  // namespace
