#include "bootloader_protocol.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct EchoCase {
  const char* name;
  std::vector<std::uint8_t> reply;
  std::uint8_t ack;
  const char* shown;
  int count;
};

class EchoReply : public testing::TestWithParam<EchoCase> {};

TEST_P(EchoReply, ShowsTheReplyAndCountsAcknowledgements) {
  const EchoCase& c = GetParam();
  testing::internal::CaptureStdout();
  const int count = echoReply(c.reply.data(), c.reply.size(), c.ack);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
  EXPECT_EQ(count, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, EchoReply,
    testing::Values(EchoCase{"four_acks", {0x6F, 0x6F, 0x6F, 0x6F}, kAck, "oooo | ", 4},
                    EchoCase{"control_and_high_bytes", {0x0D, 0x0A, 0xFF}, kAck, "... | ", 0},
                    EchoCase{"empty", {}, kAck, " | ", 0},
                    EchoCase{"printable_edges", {0x1F, 0x20, 0x7F, 0x80}, kAck, ". \x7f. | ", 0},
                    EchoCase{"mixed", {'o', 'x', 'o', 0x00}, kAck, "oxo. | ", 2},
                    EchoCase{"other_ack", {'o', 'x', 'x'}, 'x', "oxx | ", 2}),
    CaseName());

TEST(PageFrame, HeaderCarriesTheAddressHighByte) {
  const PageHeader header = makePageHeader(0x0200);
  EXPECT_EQ(header.bytes[0], 0x70);
  EXPECT_EQ(header.bytes[1], 0x00);
  EXPECT_EQ(header.bytes[2], 0x02);
  EXPECT_EQ(makePageHeader(0x3800).bytes[2], 0x38);
}

TEST(PageFrame, ChecksumIsAddressHighBytePlusDataModulo256) {
  static FirmwareImage image;
  std::memset(image.bytes, 0xFF, sizeof image.bytes);
  EXPECT_EQ(pageChecksum(image, 0x3800), 0x38);
  EXPECT_EQ(pageChecksum(image, 0x0000), 0x00);
  image.bytes[0x0200] = 0x01;  // one byte up from 0xFF wraps to 0x00: the sum drops by 0xFF
  EXPECT_EQ(pageChecksum(image, 0x0200), static_cast<std::uint8_t>(0x02 + 511 * 0xFF + 0x01));
  EXPECT_EQ(pageChecksum(image, 0x0000), 0x00);  // bytes of other pages do not count
}

TEST(Protocol, TwentyNinePagesCoverTheAddressesBelow0x3A00) {
  EXPECT_EQ(kPageCount, 29u);
  EXPECT_EQ(kPageCount * kPageSize, 0x3A00u);
}

// A census answer: the index, then the value with its complement, every byte with its top bit
// set, as literal bytes (the bootloader builds them from the same header, so a wrong constant
// there would pass every run).
TEST(CensusAnswer, HoldsTheIndexAndTheValueWithItsComplement) {
  struct Case {
    int index;
    int value;
    std::vector<std::uint8_t> bytes;
  };
  for (const Case& c :
       {Case{0, 0, {0x80, 0x80, 0xFF, 0xB8}}, Case{5, 0x3A, {0x85, 0xBA, 0xC5, 0xB8}},
        Case{63, 1023, {0xBF, 0xFF, 0x80, 0x87}}, Case{1, 0x180, {0x81, 0x80, 0xFF, 0xA3}}}) {
    const CensusAnswer answer = censusAnswer(c.index, c.value);
    EXPECT_EQ(std::vector<std::uint8_t>(answer.bytes, answer.bytes + 4), c.bytes) << c.value;
    EXPECT_EQ(censusIndex(answer.bytes[0]), c.index);
    EXPECT_EQ(censusValue(answer.bytes), c.value);
  }
  EXPECT_EQ(censusIndex(kAck), -1);
  EXPECT_EQ(censusIndex(0xC0), -1);  // an index beyond 63
}

// The collision rule: two answers on one index merged by the line's AND are one answer again
// only where their values agree; for every pair of 10-bit values that differ, the merge is not
// valid, so two devices on one index show whenever their tags differ in any bit.
TEST(CensusAnswer, TwoAnswersMergedAreValidOnlyWhenTheirValuesAgree) {
  for (int a = 0; a < kTagLimit; ++a) {
    for (int b = a; b < kTagLimit; ++b) {
      const CensusAnswer x = censusAnswer(7, a);
      const CensusAnswer y = censusAnswer(7, b);
      std::uint8_t merged[4];
      for (int k = 0; k < 4; ++k)
        merged[k] = x.bytes[k] & y.bytes[k];
      ASSERT_EQ(censusValue(merged), a == b ? a : -1) << a << " and " << b;
      ASSERT_EQ(censusIndex(merged[0]), 7);
    }
  }
}

}  // namespace
