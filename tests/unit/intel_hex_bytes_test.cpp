// The loader reads every byte of a file on every platform, the Windows build included
// (which the other loader tests, built on POSIX helpers, do not reach).
#include "intel_hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

class HexFileBytes : public testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }

  std::string write(const std::string& bytes) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    path_ =
        std::filesystem::temp_directory_path() / (std::string("busflash-") + test->name() + "-" +
                                                  std::to_string(std::random_device{}()) + ".hex");
    std::ofstream(path_, std::ios::binary) << bytes;
    return path_.string();
  }

 private:
  std::filesystem::path path_;
};

// A text-mode read would end the file at the Ctrl-Z and lose the record after it unreported.
TEST_F(HexFileBytes, RecordsAfterACtrlZByteStillLoad) {
  const std::string path = write(":0100000041BE\n\x1a junk\n:01001000429D\n");
  ASSERT_EQ(loadIntelHex(path.c_str()), kHexLoaded);
  EXPECT_EQ(firmwareImage().bytes[0x0000], 0x41);
  EXPECT_EQ(firmwareImage().bytes[0x0010], 0x42);
}

TEST_F(HexFileBytes, CrLfLineBreaksLoad) {
  const std::string path = write(":0100000041BE\r\n:01001000429D\r\n:00000001FF\r\n");
  ASSERT_EQ(loadIntelHex(path.c_str()), kHexLoaded);
  EXPECT_EQ(firmwareImage().bytes[0x0000], 0x41);
  EXPECT_EQ(firmwareImage().bytes[0x0010], 0x42);
}

// Windows reads a text file's CR LF as one line break and this loader does the same there, so
// a line's length, and with it every length rule, is what that platform's users expect. POSIX
// has no such reading: the CR is a character of the line.
#ifdef _WIN32
constexpr bool kCrLfIsOneLineBreak = true;
#else
constexpr bool kCrLfIsOneLineBreak = false;
#endif

// A record that stops right after its data, CR LF the only characters behind it: one character
// short of a checksum where CR LF is one line break.
TEST_F(HexFileBytes, RecordWithoutChecksumBeforeCrLf) {
  const std::string path = write(":0100000041\r\n");
  ASSERT_EQ(loadIntelHex(path.c_str()), kHexLoaded);
  EXPECT_EQ(firmwareImage().bytes[0x0000], kCrLfIsOneLineBreak ? 0xFF : 0x41);
}

// 1,022 characters and CR LF fill the line buffer as one piece where CR LF is one line break;
// otherwise the LF is left over as a piece of its own, reported as a blank line.
TEST_F(HexFileBytes, CrLfAfter1022CharactersEndsThePiece) {
  std::string line = ":0100000041BE";
  line += std::string(1022 - line.size(), '0');
  const std::string path = write(line + "\r\n:01001000429D\r\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(loadIntelHex(path.c_str()), kHexLoaded);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            kCrLfIsOneLineBreak ? "" : "Invalid line in hexfile: \n\n");
  EXPECT_EQ(firmwareImage().bytes[0x0000], 0x41);
  EXPECT_EQ(firmwareImage().bytes[0x0010], 0x42);
}

// The counts behind the notes are the same on every platform: a blank CR LF line is no fault, a
// line that is no record is one, and a byte written again with other data is found once.
TEST_F(HexFileBytes, NotesCountTheSameWithCrLfLineBreaks) {
  const std::string path = write(
      ":0200000041429B\r\n\r\n junk\r\n:0100010043BB\r\n:0100010044BA\r\n"
      ":00000001FF\r\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(loadIntelHex(path.c_str()), kHexLoaded);
  testing::internal::GetCapturedStdout();
  const HexFacts& facts = hexFacts();
  EXPECT_EQ(facts.notRecords.count, 1u);
  EXPECT_EQ(facts.notRecords.firstLine, 3u);
  EXPECT_EQ(facts.rewritten.bytes, 1u);
  EXPECT_EQ(facts.rewritten.low, 0x0001u);
  EXPECT_EQ(facts.rewritten.firstLine, 4u);
  EXPECT_EQ(facts.sentBytes, 2u);
  EXPECT_EQ(firmwareImage().bytes[0x0001], 0x44);
}

}  // namespace
