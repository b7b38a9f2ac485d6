// Random well-formed HEX files must load to exactly the binary srec_cat makes of them.
#include "intel_hex.h"

#include <gtest/gtest.h>

#include "run_command.h"
#include "temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct Record {
  std::size_t address;
  std::vector<std::uint8_t> data;
};

// Data records with lengths 1-32 laid out from 0x0000 up to 0x3FFF with random gaps, never
// overlapping (srec_cat rejects contradicting bytes), in shuffled order.
std::vector<Record> randomRecords(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> length(1, 32);
  std::uniform_int_distribution<int> gapKind(0, 9);
  std::uniform_int_distribution<std::size_t> smallGap(1, 64);
  std::uniform_int_distribution<std::size_t> bigGap(65, 2048);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Record> records;
  std::size_t address = gapKind(random) < 3 ? 0 : smallGap(random);
  while (address < kImageSize) {
    const std::size_t n = std::min(length(random), kImageSize - address);
    Record record{address, {}};
    for (std::size_t k = 0; k < n; ++k)
      record.data.push_back(static_cast<std::uint8_t>(byte(random)));
    records.push_back(record);
    address += n;
    const int kind = gapKind(random);
    if (kind >= 5)
      address += kind == 9 ? bigGap(random) : smallGap(random);
  }
  std::shuffle(records.begin(), records.end(), random);
  return records;
}

std::string hexLine(const Record& record, bool lowerCase, const char* lineBreak,
                    std::uint8_t type = 0x00) {
  std::vector<std::uint8_t> fields = {static_cast<std::uint8_t>(record.data.size()),
                                      static_cast<std::uint8_t>(record.address >> 8),
                                      static_cast<std::uint8_t>(record.address & 0xFF), type};
  fields.insert(fields.end(), record.data.begin(), record.data.end());
  unsigned sum = 0;
  for (std::uint8_t field : fields)
    sum += field;
  fields.push_back(static_cast<std::uint8_t>(-sum & 0xFF));
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string line = ":";
  for (std::uint8_t field : fields) {
    line += digits[field >> 4];
    line += digits[field & 0x0F];
  }
  return line + lineBreak;
}

std::string randomHexFile(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::bernoulli_distribution coin(0.5);
  const char* lineBreak = seed % 3 == 0 ? "\r\n" : "\n";
  std::string file;
  for (const Record& record : randomRecords(random))
    file += hexLine(record, coin(random), lineBreak);
  return file + ":00000001FF" + lineBreak;
}

std::string addressLine(std::uint8_t type, std::size_t value, const char* lineBreak) {
  const Record record{0, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
  return hexLine(record, false, lineBreak, type);
}

// The same records, each behind an extended segment (02) or linear (04) address record that
// makes its offset differ from its address, with records above the image in between (fuse,
// lock and EEPROM bytes as avr-objcopy places them), which neither reader may take.
std::string randomExtendedHexFile(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::bernoulli_distribution coin(0.5);
  std::uniform_int_distribution<int> kind(0, 5);
  const char* lineBreak = "\n";
  std::size_t above = 0;  // offsets above the image never repeat: srec_cat rejects overlaps
  std::string file;
  for (Record record : randomRecords(random)) {
    switch (kind(random)) {
      case 0:
        file += addressLine(0x04, 0x0081 + (above & 1), lineBreak);
        file += hexLine(Record{above++ * 4, {0xE2, 0xD9, 0xFF}}, false, lineBreak);
        [[fallthrough]];
      case 1:
        file += addressLine(0x04, 0, lineBreak);
        break;
      default: {
        const std::size_t segment =
            std::uniform_int_distribution<std::size_t>(0, record.address / 16)(random);
        file += addressLine(0x02, segment, lineBreak);
        record.address -= segment * 16;
        break;
      }
    }
    file += hexLine(record, coin(random), lineBreak);
  }
  return file + ":00000001FF" + lineBreak;
}

// Loads hex with both readers and compares the 16 KiB images; srec_cat keeps only the image.
void expectSameImageAsSrecCat(const TempDir& dir, const std::string& hex) {
  const std::string bin = (dir.path() / "random.bin").string();
  // Records come shuffled, which srec_cat only warns about; the warning is noise here.
  const CommandResult made =
      runCommand({"srec_cat", "-disable-sequence-warnings", hex, "-intel", "-crop", "0x0000",
                  "0x4000", "-fill", "0xFF", "0x0000", "0x4000", "-o", bin, "-binary"},
                 std::chrono::seconds(30));
  ASSERT_TRUE(made.exited() && made.exitCode == 0) << describe(made);
  const std::string expected = dir.read("random.bin");
  ASSERT_EQ(expected.size(), kImageSize);

  testing::internal::CaptureStdout();
  ASSERT_EQ(loadIntelHex(hex.c_str()), kHexLoaded);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string loaded(reinterpret_cast<const char*>(firmwareImage().bytes), kImageSize);
  const auto differ = std::mismatch(loaded.begin(), loaded.end(), expected.begin());
  EXPECT_TRUE(differ.first == loaded.end())
      << "first difference at address 0x" << std::hex << (differ.first - loaded.begin());
}

class AgreesWithSrecCat : public testing::TestWithParam<std::uint32_t> {};

TEST_P(AgreesWithSrecCat, LoadsTheSameBinary) {
  TempDir dir;
  expectSameImageAsSrecCat(dir, dir.write("random.hex", randomHexFile(GetParam())));
}

TEST_P(AgreesWithSrecCat, FollowsExtendedAddressRecords) {
  TempDir dir;
  expectSameImageAsSrecCat(dir, dir.write("random.hex", randomExtendedHexFile(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Seeds, AgreesWithSrecCat, testing::Range<std::uint32_t>(1, 13));

}  // namespace
