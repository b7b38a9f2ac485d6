// The scenario table's reader: the success shorthand, the tags and the chip a scenario runs on.

#include "scenario_table.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace {

std::vector<Scenario> read(const std::string& text) {
  const TempDir dir;
  return readTable(dir.write("table.txt", text));
}

TEST(ScenarioTable, SuccessIsTheWholeOutputOfAFaultlessRun) {
  const std::string head = "scenario a\nhex examples/demo.hex\nstatus 0\n";
  const std::vector<Scenario> table =
      read(head + "success 3\n" + "scenario b\nhex examples/demo.hex\nstatus 0\n" +
           "out 1: {port} | {hex}\nout Serial port opened successfully !\n" +
           "out ooo | Bootloader entered.\nout ooo | Device count = 3\n" +
           "pages 0x0000 0x3800 ooo 3\nout ooo | Device count = 3\nout No errors. Bye.\n");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].out, table[1].out);
  EXPECT_EQ(table[0].status, 0);  // the status stays a line of its own
}

TEST(ScenarioTable, RefusesWhatItCannotRead) {
  const std::string head = "scenario a\nhex examples/demo.hex\nstatus 0\nout x\n";
  for (const std::string bad : {
           "success\n",
           "success 0\n",
           "success three\n",
           "tag realtime: no such tag\n",
           "tag no-wine\n",
           "tag no-wine: one\ntag no-wine: two\n",
           "tag chips: atmega328p\nsim --firmware {boot}\n",
       })
    EXPECT_THROW(read(head + bad), TableError) << bad;
}

TEST(ScenarioTable, TagsAndTheChipOfTheRun) {
  const std::vector<Scenario> table = read(
      "scenario portable\n"
      "tag no-wine: a reason: with a colon\n"
      "sim --firmware {boot} --app {app} --verify {hex}\n"
      "hex {app-fast}\nstatus 0\nout {hex}\n"
      "scenario own\n"
      "tag chips: atmega328p\n"
      "sim --firmware {firmware}/busflash-boot-atmega328p.elf --mcu atmega328p\n"
      "hex examples/demo.hex\nstatus 0\nout x\n");
  ASSERT_EQ(table.size(), 2u);
  ASSERT_NE(table[0].tag("no-wine"), nullptr);
  EXPECT_EQ(table[0].tag("no-wine")->text, "a reason: with a colon");
  EXPECT_EQ(table[0].tag("chips"), nullptr);

  const Scenario asWritten = *onChip(table[0], "");
  EXPECT_EQ(asWritten.simOptions,
            (std::vector<std::string>{"--firmware", "{firmware}/busflash-boot.elf", "--app",
                                      "examples/demo.hex", "--verify", "{hex}"}));
  EXPECT_EQ(asWritten.hex, "{firmware}/demo-app-fast.hex");

  const Scenario moved = *onChip(table[0], "atmega644p");
  EXPECT_EQ(moved.simOptions,
            (std::vector<std::string>{"--firmware", "{firmware}/busflash-boot-atmega644p.elf",
                                      "--app", "{firmware}/demo-app-atmega644p.hex", "--verify",
                                      "{hex}", "--mcu", "atmega644p"}));
  EXPECT_EQ(moved.hex, "{firmware}/demo-app-atmega644p-fast.hex");

  // Written for its chips: as written on them, on no other.
  EXPECT_EQ(onChip(table[1], "").value().simOptions, table[1].simOptions);
  EXPECT_EQ(onChip(table[1], "atmega328p").value().simOptions, table[1].simOptions);
  EXPECT_FALSE(onChip(table[1], "atmega644p").has_value());
}

// err lines: standard error holds each, whole and in their order, whatever comes between; a
// Windows build's "\r\n" counts as a line break. {boot-census} is the default chip's census build,
// and another chip's own bootloader.
TEST(ScenarioTable, StandardErrorHoldsItsLinesInTheirOrder) {
  const Scenario s = read(
      "scenario a\nsim --firmware {boot-census}\nhex examples/demo.hex\n"
      "status 2\nout x\nerr busflash: one\nerr busflash: two\n")[0];
  struct Case {
    const char* err;
    bool passes;
  };
  for (const Case& c :
       {Case{"busflash: one\nbusflash-sim: between\nbusflash: two\n", true},
        Case{"busflash: one\r\nbusflash: two\r\n", true},
        Case{"busflash: two\nbusflash: one\n", false},
        Case{"busflash: one and more\nbusflash: two\n", false}, Case{"busflash: one\n", false}}) {
    CommandResult result;
    result.started = true;
    result.exitCode = 2;
    result.out = "x\n";
    result.err = c.err;
    EXPECT_EQ(judge(s, "x\n", result, SimSummary{}, 1000).empty(), c.passes) << c.err;
  }
  EXPECT_EQ(onChip(s, "")->simOptions[1], "{firmware}/busflash-boot-census.elf");
  EXPECT_EQ(onChip(s, "atmega328p")->simOptions[1], "{firmware}/busflash-boot-atmega328p.elf");
}

}  // namespace
