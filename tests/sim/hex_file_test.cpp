// busflash-sim's own HEX reader (--verify, --app): every record type followed, only the bytes
// that land inside the 16 KiB image kept, and what is not Intel HEX refused.

#include "hex_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "hex_record.h"
#include "temp_dir.h"

namespace {

// One record as a line, its checksum made right.
std::string record(int type, unsigned address, const std::vector<int>& data) {
  return hexRecord(address, data, static_cast<unsigned>(type));
}

const std::string kEnd = record(0x01, 0, {});

struct HexCase {
  std::string name;
  std::string text;
  std::vector<std::pair<unsigned, int>> set;  // address and byte; 0xFF everywhere else
};

void PrintTo(const HexCase& c, std::ostream* out) {
  *out << c.name;
}

class HexImage : public testing::TestWithParam<HexCase> {};

TEST_P(HexImage, HoldsTheBytesThatLandInside) {
  const TempDir dir;
  DeviceFlash image{};
  std::string error;
  ASSERT_TRUE(readHexFile(dir.write("in.hex", GetParam().text), image, error)) << error;
  DeviceFlash expected{};
  expected.fill(0xFF);
  for (const auto& [address, value] : GetParam().set)
    expected[address] = static_cast<std::uint8_t>(value);
  for (std::size_t at = 0; at < expected.size(); ++at)
    ASSERT_EQ(image[at], expected[at]) << "at 0x" << std::hex << at;
}

INSTANTIATE_TEST_SUITE_P(
    SimHexFile, HexImage,
    testing::Values(
        HexCase{"data", record(0x00, 0x0100, {1, 2}) + kEnd, {{0x0100, 1}, {0x0101, 2}}},
        // The part past 0x3FFF is not in the image, nor does it wrap to 0x0000.
        HexCase{"record_across_the_end",
                record(0x04, 0, {0, 0}) + record(0x00, 0x3FFE, {1, 2, 3, 4}) + kEnd,
                {{0x3FFE, 1}, {0x3FFF, 2}}},
        HexCase{"extended_linear_address_outside",
                record(0x04, 0, {0x00, 0x01}) + record(0x00, 0x0000, {1, 2}) + kEnd,
                {}},
        HexCase{"extended_segment_address",
                record(0x02, 0, {0x01, 0x00}) + record(0x00, 0x0020, {7}) + kEnd,
                {{0x1020, 7}}},
        HexCase{"extended_segment_address_outside",
                record(0x02, 0, {0x10, 0x00}) + record(0x00, 0x0000, {7}) + kEnd,
                {}},
        HexCase{"linear_address_back_to_zero",
                record(0x04, 0, {0x00, 0x01}) + record(0x00, 0x0010, {9}) +
                    record(0x04, 0, {0x00, 0x00}) + record(0x00, 0x0010, {5}) + kEnd,
                {{0x0010, 5}}},
        HexCase{"start_addresses_passed_over",
                record(0x03, 0, {0, 0, 0x12, 0x34}) + record(0x00, 0x0000, {1}) +
                    record(0x05, 0, {0, 0, 0x12, 0x34}) + kEnd,
                {{0x0000, 1}}},
        HexCase{"line_that_is_no_record_passed_over",
                record(0x00, 0x0000, {1}) + "not a record\n" + record(0x00, 0x0001, {2}) + kEnd,
                {{0x0000, 1}, {0x0001, 2}}}),
    CaseName());

struct BadHexCase {
  std::string name;
  std::string text;
  std::string error;  // a part of what it says
};

void PrintTo(const BadHexCase& c, std::ostream* out) {
  *out << c.name;
}

class BadHex : public testing::TestWithParam<BadHexCase> {};

TEST_P(BadHex, IsRefusedWithTheReason) {
  const TempDir dir;
  DeviceFlash image{};
  std::string error;
  EXPECT_FALSE(readHexFile(dir.write("in.hex", GetParam().text), image, error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    HexFile, BadHex,
    testing::Values(BadHexCase{"bad_checksum", ":0100000001FF\n" + kEnd, "checksum mismatch"},
                    BadHexCase{"no_data", kEnd, "no data"}, BadHexCase{"empty", "", "no data"}),
    CaseName());

TEST(SimHexFile, AMissingFileIsRefused) {
  DeviceFlash image{};
  std::string error;
  EXPECT_FALSE(readHexFile("/nonexistent/in.hex", image, error));
  EXPECT_EQ(error, "cannot open /nonexistent/in.hex");
}

}  // namespace
