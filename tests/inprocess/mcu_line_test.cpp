// The MCUs' line on virtual time against the flasher's own reads: the simulator's record of an
// answer and the moment the flasher has it must agree on the line's byte time (10 us at
// 1,000,000 baud), which both sides of the line take from one constant.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "flash_sequence.h"
#include "mcu_side.h"
#include "run_options.h"
#include "run_record.h"
#include "sim_options.h"
#include "virtual_line.h"

namespace {

const std::string kBoot = std::string(BUSFLASH_MCU_FIRMWARE_DIR) + "/busflash-boot.elf";

// The answer to each page frame of one MCU: its start on the line, as the MCUs' report has it
// from the frame's last byte, and the wait from the flasher's write of the frame's checksum to
// its read of that answer (a page's window opens at once, so the flasher reads as it arrives).
TEST(McuLine, TheFlasherReadsAnAnswerOneByteTimeAfterItStarts) {
  std::string error;
  const std::optional<SimOptions> options =
      parseSimOptions({"--firmware", kBoot, "--devices", "1"}, error);
  ASSERT_TRUE(options) << error;
  RunRecord record(*options, nullptr);
  McuSide mcus(*options, record, McuPacing::kVirtual);
  ASSERT_TRUE(mcus.start(std::chrono::seconds(10), error)) << error;
  VirtualLine line(mcus, *options, "/dev/virtual", 60'000'000);
  virtualLine = &line;
  FirmwareImage image;
  for (std::uint8_t& byte : image.bytes)
    byte = 0xFF;
  const int status = runFlashSequence("/dev/virtual", image, RunOptions{});
  virtualLine = nullptr;
  line.finish();
  const McuReport report = mcus.stop(nullptr);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(report.mcus.size(), 1u);
  const std::vector<McuPageWrite>& answers = report.mcus[0].pageWrites;
  ASSERT_EQ(answers.size(), 29u);
  ASSERT_EQ(line.writes().size(), 4u + 1u + 29u * 3u + 1u);
  for (std::size_t page = 0; page < 29; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const VirtualLine::Write& checksum = line.writes()[5 + 3 * page + 2];
    std::int64_t readUs = -1;
    for (std::int64_t at : line.readsUs())
      if (at > checksum.endUs && readUs < 0)
        readUs = at;
    ASSERT_GT(readUs, checksum.endUs);
    // Both ends a byte time after the checksum's start; the read, rounded up to the
    // microsecond, a byte time after the answer's start.
    const double readAfterStartUs =
        static_cast<double>(readUs - checksum.endUs) - answers[page].ms * 1000;
    EXPECT_GE(readAfterStartUs, 10.0);
    EXPECT_LT(readAfterStartUs, 11.0);
  }
}

}  // namespace
