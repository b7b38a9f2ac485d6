// The note a signal that ends the run leaves on standard error, at each point of the run.

#include <gtest/gtest.h>

#include "case_name.h"
#include "messages.h"

#include <cstring>
#include <string>

namespace {

struct NoteCase {
  const char* name;
  void (*mark)();
  const char* note;  // empty: none
};

class InterruptionNote : public testing::TestWithParam<NoteCase> {};

TEST_P(InterruptionNote, SaysWhereTheRunStopped) {
  GetParam().mark();
  char buffer[256];
  const std::size_t length = formatInterruption(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, length), GetParam().note);
}

INSTANTIATE_TEST_SUITE_P(
    Points, InterruptionNote,
    testing::Values(
        NoteCase{"before_the_pages", markBeforePages,
                 "busflash: interrupted before the first page: no page was sent; run again\n"},
        NoteCase{"at_the_first_page", markPagesStarted,
                 "busflash: interrupted at the first page: the devices may hold part of the file; "
                 "run again\n"},
        NoteCase{"after_a_page", [] { markPageWritten(0x1200); },
                 "busflash: interrupted after page 0x1200: the devices hold part of the file; run "
                 "again\n"},
        NoteCase{"after_the_last_page", [] { markPageWritten(0x3800); },
                 "busflash: interrupted after the last page, 0x3800, before the final count: run "
                 "again to see that every device took the file\n"},
        NoteCase{"once_the_run_is_over", markRunOver, ""}),
    CaseName());

// A buffer too small for the note gets as much as fits, still ended by its line break.
TEST(InterruptionNote, StaysWithinASmallBuffer) {
  markPageWritten(0x0200);
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  const std::size_t length = formatInterruption(buffer, 12);
  EXPECT_EQ(std::string(buffer, length), "busflash: i\n");
  EXPECT_EQ(buffer[12], '#');
  EXPECT_EQ(formatInterruption(buffer, 0), 0u);
  markRunOver();
}

}  // namespace
