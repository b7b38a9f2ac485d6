// The loader reads a file's bytes as they are on every platform, the Windows build included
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

}  // namespace
