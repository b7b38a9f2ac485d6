// busflash-sim's command line, in-process on its parser: each option's value taken whole into
// its field or refused, the forms CLI11 would read otherwise, and the refusals of options that
// do not fit the line or the engine. tests/e2e/sim_input_test.cpp and mcu_options_test.cpp keep
// one refusal of each kind through the binary, for its exit status and message.

#include "sim_command_line.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "case_name.h"

namespace {

// Not read by the parser: the MCUs load it later.
const std::string kBoot = "boot.elf";

// One option and the value tried on it. Other arguments may come first, such as --firmware for an
// option that needs it, but for a refusal the last two must be the option and its value, because
// the test builds the expected message from them.
struct ValueCase {
  std::string name;
  std::vector<std::string> args;
  // What the value must have set; nullptr: the value is refused, "bad value for OPTION: VALUE".
  std::function<void(const SimOptions&)> check;
};

// Shows the case by its name in GoogleTest's output; the std::function in it has no readable form.
void PrintTo(const ValueCase& c, std::ostream* out) {
  *out << c.name;
}

// Adds no state of its own: each case is parsed afresh from its arguments, so the order of the
// cases does not matter.
class OptionValue : public testing::TestWithParam<ValueCase> {};

// A case takes one of two paths, chosen by whether it has a check: the value must be accepted and
// land in its field, or be refused with the exact message.
TEST_P(OptionValue, IsTakenWholeIntoItsFieldOrRefused) {
  std::string error;
  const std::optional<SimOptions> options = parseSimOptions(GetParam().args, error);
  // The nullptr of a refused case makes an empty std::function, which converts to false here.
  if (GetParam().check) {
    // ASSERT ends the test on a refusal, before *options would be read from an empty optional, and
    // prints the parser's reason.
    ASSERT_TRUE(options.has_value()) << error;
    GetParam().check(*options);
    // Without this return an accepted value would go on to the checks for a refusal and fail them.
    return;
  }
  EXPECT_FALSE(options.has_value());
  const std::vector<std::string>& args = GetParam().args;
  // Indexing size() - 2 needs at least two arguments. The whole message is compared, with the
  // value as it was written: --drop 1:entry:4 has to give "bad value for --drop: 1:entry:4".
  EXPECT_EQ(error, "bad value for " + args[args.size() - 2] + ": " + args.back());
}

// Several limits are tried from both sides: 0x41 is 65 devices and passes, 66 does not; page 28
// passes, 29 does not. A page may also be given by its address, a multiple of 0x0200: 0x0a00 is
// page 5, while 0x0300 lies inside page 1 and 0x3a00 would be page 29. Where a check reads an
// element of a list, it first asserts the list's size.
INSTANTIATE_TEST_SUITE_P(
    Values, OptionValue,
    testing::Values(
        // Numbers: decimal or 0x, whole, within their range.
        ValueCase{"devices_hex",
                  {"--devices", "0x41"},
                  [](const SimOptions& o) { EXPECT_EQ(o.bus.devices, 65); }},
        ValueCase{"devices_past_the_line", {"--devices", "66"}, nullptr},
        ValueCase{"devices_zero", {"--devices", "0"}, nullptr},
        ValueCase{"devices_with_a_tail", {"--devices", "3x"}, nullptr},
        ValueCase{"devices_bare_0x", {"--devices", "0x"}, nullptr},
        ValueCase{"delay_at_its_top",
                  {"--delay-ms", "10000"},
                  [](const SimOptions& o) { EXPECT_EQ(o.delayMs, 10000u); }},
        ValueCase{"delay_negative", {"--delay-ms", "-1"}, nullptr},
        // Pages: an index below 29 or the address of a page.
        ValueCase{"page_by_index",
                  {"--silent-from-page", "28"},
                  [](const SimOptions& o) { EXPECT_EQ(o.bus.faults.silentFromPage, 28); }},
        ValueCase{"page_by_address",
                  {"--silent-from-page", "0x0a00"},
                  [](const SimOptions& o) { EXPECT_EQ(o.bus.faults.silentFromPage, 5); }},
        ValueCase{"page_index_past_the_pages", {"--silent-from-page", "29"}, nullptr},
        ValueCase{"page_address_between_pages", {"--silent-from-page", "0x0300"}, nullptr},
        ValueCase{"page_address_past_the_pages", {"--silent-from-page", "0x3a00"}, nullptr},
        ValueCase{"nak",
                  {"--devices", "3", "--nak", "3:0x0400"},
                  [](const SimOptions& o) {
                    // The device number is kept as written, while the address becomes a page
                    // index: 0x0400 / 0x0200 = 2.
                    EXPECT_EQ(o.bus.faults.naks, (std::vector<std::pair<int, int>>{{3, 2}}));
                  }},
        ValueCase{"nak_without_its_page", {"--nak", "3"}, nullptr},
        ValueCase{"page_reply_bytes",
                  {"--page-reply-bytes", "4:4096"},
                  [](const SimOptions& o) {
                    // The 4 is taken as a page index and the number after the colon as a count of
                    // bytes, which may not be 0, as the next case shows.
                    EXPECT_EQ(o.bus.faults.floodPage, 4);
                    EXPECT_EQ(o.bus.faults.floodBytes, 4096);
                  }},
        ValueCase{"page_reply_bytes_none", {"--page-reply-bytes", "4:0"}, nullptr},
        // Bytes: one or more, each 0-255.
        ValueCase{"noise",
                  {"--noise", "0x3f,1"},
                  [](const SimOptions& o) {
                    // A list may mix hexadecimal and decimal, and keeps its order. 0x6F is refused
                    // in the next case: the devices acknowledge with that byte, so noise of that
                    // value could not be told from an answer.
                    EXPECT_EQ(o.bus.faults.noise, (std::vector<std::uint8_t>{0x3F, 1}));
                  }},
        ValueCase{"noise_with_an_acknowledgement", {"--noise", "1,0x6f"}, nullptr},
        ValueCase{"entry_banner",
                  {"--entry-banner", "BL> "},
                  [](const SimOptions& o) { EXPECT_EQ(o.bus.faults.entryBanner, "BL> "); }},
        ValueCase{"entry_banner_empty", {"--entry-banner", ""}, nullptr},
        ValueCase{"noise_past_a_byte", {"--noise", "256"}, nullptr},
        ValueCase{"noise_with_an_empty_byte", {"--noise", "1,,2"}, nullptr},
        // A message kind and a time.
        ValueCase{"reply_delay",
                  {"--reply-delay", "finish:39"},
                  [](const SimOptions& o) {
                    // The delays are an array indexed by the message kind's enum value, so
                    // finish:39 sets one element.
                    EXPECT_EQ(o.replyDelayMs[static_cast<std::size_t>(MessageKind::kFinish)], 39);
                    // A kind the line does not name keeps -1, which cannot be mistaken for a
                    // delay.
                    EXPECT_EQ(o.replyDelayMs[static_cast<std::size_t>(MessageKind::kPage)], -1);
                  }},
        ValueCase{"reply_delay_of_a_kind_not_answered", {"--reply-delay", "reset:1"}, nullptr},
        ValueCase{"extra_ack_past_ten_seconds", {"--extra-ack", "page:10001"}, nullptr},
        ValueCase{"unplug_on",
                  {"--unplug-on", "count"},
                  [](const SimOptions& o) { EXPECT_EQ(o.unplugOn, MessageKind::kCount); }},
        // A signal by its name without SIG.
        ValueCase{"kill_after_page",
                  {"--kill-after-page", "USR2:0x0400"},
                  [](const SimOptions& o) {
                    // The name is turned into the platform's signal number, so it is compared with
                    // the constant from signal.h; the number itself differs between systems.
                    EXPECT_EQ(o.killSignal, SIGUSR2);
                    EXPECT_EQ(o.killAfterPage, 2);
                  }},
        ValueCase{"kill_with_sig_in_the_name", {"--kill-after-page", "SIGTERM:3"}, nullptr},
        ValueCase{"kill_with_a_signal_not_sent", {"--kill-after-page", "WINCH:3"}, nullptr},
        // The MCUs' line faults: an MCU, a message, and within it a byte or what to insert.
        ValueCase{"damage_the_checksum",
                  {"--firmware", kBoot, "--damage", "2:0x3800:515:0x76"},
                  [](const SimOptions& o) {
                    // The list must hold its one fault before [0] is read. ASSERT returns from
                    // this lambda, not from the test body, and needs the lambda to return void.
                    ASSERT_EQ(o.mcu.lineFaults.size(), 1u);
                    // The fields of 2:0x3800:515:0x76 are, in order, the MCU, the message, the
                    // byte within it and the value to put there.
                    const McuLineFault& f = o.mcu.lineFaults[0];
                    EXPECT_EQ(f.type, LineFaultType::kDamage);
                    EXPECT_EQ(f.mcu, 2);
                    // An address in the message field means a page: the kind becomes kPage and the
                    // page index, 0x3800 / 0x0200 = 28, goes into its own field.
                    EXPECT_EQ(f.kind, MessageKind::kPage);
                    EXPECT_EQ(f.page, 28);
                    // Offsets count from 0 over the 516 bytes of a frame: 3 before the data, the
                    // data at 3 to 514, and the checksum at 515. The next case asks for 516 and is
                    // refused.
                    EXPECT_EQ(f.offset, 515u);
                    EXPECT_EQ(f.value, 0x76);
                  }},
        ValueCase{
            "damage_past_the_frame", {"--firmware", kBoot, "--damage", "2:0x3800:516:0"}, nullptr},
        ValueCase{"drop_the_last_entry_byte",
                  {"--firmware", kBoot, "--drop", "1:entry:3"},
                  [](const SimOptions& o) {
                    ASSERT_EQ(o.mcu.lineFaults.size(), 1u);
                    EXPECT_EQ(o.mcu.lineFaults[0].type, LineFaultType::kDrop);
                    EXPECT_EQ(o.mcu.lineFaults[0].kind, MessageKind::kEntry);
                    // The entry has four bytes, 0 to 3, so the next case's 4 is refused. The
                    // highest offset thus depends on the message: 515 fits a page, while 1 is
                    // already too far for the one-byte count request.
                    EXPECT_EQ(o.mcu.lineFaults[0].offset, 3u);
                  }},
        ValueCase{"drop_past_the_entry", {"--firmware", kBoot, "--drop", "1:entry:4"}, nullptr},
        ValueCase{"drop_for_mcu_zero", {"--firmware", kBoot, "--drop", "0:count:0"}, nullptr},
        ValueCase{"insert_after",
                  {"--firmware", kBoot, "--insert-after", "2:0x3800:40:0x70,0"},
                  [](const SimOptions& o) {
                    ASSERT_EQ(o.mcu.lineFaults.size(), 1u);
                    EXPECT_EQ(o.mcu.lineFaults[0].type, LineFaultType::kInsertAfter);
                    // This option has a time where --damage has an offset, so 40 must land in
                    // afterMs. The McuOptions cases below try 1001, which is refused, and a value
                    // without its time.
                    EXPECT_EQ(o.mcu.lineFaults[0].afterMs, 40);
                    // What follows the last colon is a list of bytes, and a 0 in it is a byte like
                    // the others.
                    EXPECT_EQ(o.mcu.lineFaults[0].bytes, (std::vector<std::uint8_t>{0x70, 0}));
                  }},
        ValueCase{"stuck",
                  {"--firmware", kBoot, "--stuck", "1:0x39ff:7"},
                  [](const SimOptions& o) {
                    ASSERT_EQ(o.mcu.stuckBits.size(), 1u);
                    EXPECT_EQ(o.mcu.stuckBits[0].mcu, 1);
                    // The last byte of the 29 pages, as 29 * 512 = 0x3A00. Unlike a page given by
                    // address, it is kept as a byte address and not turned into an index; 0x3a00
                    // is refused among the McuOptions cases.
                    EXPECT_EQ(o.mcu.stuckBits[0].address, 0x39FFu);
                    // Bits count from 0, so 7 is the highest in a byte; 8 is refused further down.
                    EXPECT_EQ(o.mcu.stuckBits[0].bit, 7);
                  }},
        ValueCase{"rs485_active_low",
                  {"--firmware", kBoot, "--rs485-txen", "B7-"},
                  [](const SimOptions& o) {
                    // B7- is read as a port letter, a bit number and a sign.
                    EXPECT_EQ(o.mcu.txenPort, 'B');
                    EXPECT_EQ(o.mcu.txenBit, 7);
                    // The minus makes the driver's enable active low. A plus is not its
                    // counterpart: D2+ is refused in a case below.
                    EXPECT_FALSE(o.mcu.txenActiveHigh);
                  }},
        ValueCase{"rs485_bit_past_the_port", {"--firmware", kBoot, "--rs485-txen", "D8"}, nullptr},
        ValueCase{"rs485_with_a_tail", {"--firmware", kBoot, "--rs485-txen", "D2+"}, nullptr},
        ValueCase{"baud",
                  {"--firmware", kBoot, "--baud", "115200"},
                  [](const SimOptions& o) { EXPECT_EQ(o.mcu.lineBaud, 115200u); }},
        ValueCase{"baud_past_the_line", {"--firmware", kBoot, "--baud", "1000001"}, nullptr},
        ValueCase{"corrupt",
                  {"--firmware", kBoot, "--corrupt", "3:0x0a00"},
                  [](const SimOptions& o) {
                    // No --devices is given, so this case needs a default of at least 3 devices:
                    // --corrupt refuses a device past the count, as corrupt_names_a_missing_device
                    // shows.
                    EXPECT_EQ(o.mcu.corruptDevice, 3);
                    EXPECT_EQ(o.mcu.corruptPage, 5);
                  }}),
    CaseName());

// The line read in order: a later value replaces an earlier one, a repeatable option keeps
// every value in order, and what follows -- is the command, whatever it looks like.
TEST(SimOptions, TakeTheLineInOrder) {
  std::string error;
  // --devices stands here three times: as 2, as 4, and once more behind --, where it belongs to
  // the command.
  const std::optional<SimOptions> options =
      parseSimOptions({"--devices", "2", "--nak", "2:1", "--devices", "4", "--nak", "1:0", "--",
                       "cat", "--devices", "{port}"},
                      error);
  ASSERT_TRUE(options.has_value()) << error;
  // The 4 has replaced the 2, and the --devices behind -- has not touched it.
  EXPECT_EQ(options->bus.devices, 4);
  // In the order given, not sorted by device. The second numbers are page indexes, so 1:0 means
  // the first page.
  EXPECT_EQ(options->bus.faults.naks, (std::vector<std::pair<int, int>>{{2, 1}, {1, 0}}));
  // The -- itself is not part of the command, and {port} is still as it was written once parsing
  // is done.
  EXPECT_EQ(options->command, (std::vector<std::string>{"cat", "--devices", "{port}"}));
}

// Where ValueCase expects one fixed form of message, a case here brings its own words, because
// these refusals come from different rules: the form of the line, the engine chosen, and counts or
// names that do not fit the devices.
struct RefusalCase {
  std::string name;
  // May be in whatever order the case needs, since the test does not take the option's name from
  // them.
  std::vector<std::string> args;
  std::string message;  // a part of the error
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

// One fixture for the four groups of cases below. GoogleTest puts a group's prefix before the
// suite's name, so the prefixes must differ from one another, while a case's name has to be unique
// within its group.
class Refused : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refused, BeforeAnythingRunsWithTheReason) {
  std::string error;
  // The refusal has to come from the arguments alone: the test starts no device, MCU or command.
  EXPECT_FALSE(parseSimOptions(GetParam().args, error).has_value());
  // A part of the message is enough, so the words around it may change: unknown_mcu looks for
  // "knows no MCU atmega9999" wherever it stands. If it is not found, the whole error is printed.
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// What CLI11 would read otherwise.
INSTANTIATE_TEST_SUITE_P(
    Forms, Refused,
    testing::Values(
        RefusalCase{"flag_with_a_value", {"--count-no-ack=1"}, "--count-no-ack takes no value"},
        RefusalCase{"empty_value", {"--devices=", "3"}, "bad value for --devices: "},
        RefusalCase{"value_missing_at_the_end", {"--devices"}, "--devices needs a value (N)"},
        RefusalCase{"unknown_option", {"--devices", "2", "--bogus"}, "unknown option --bogus"},
        RefusalCase{"no_command_after_dashes", {"--devices", "2", "--"}, "no command after --"}),
    CaseName());

// Options of the simulated MCUs mean nothing to the protocol model.
INSTANTIATE_TEST_SUITE_P(
    McuOnlyOptions, Refused,
    testing::Values(
        RefusalCase{"rs485_txen", {"--rs485-txen", "D2"}, "--rs485-txen needs --firmware"},
        RefusalCase{"app", {"--app", "app.hex"}, "--app needs --firmware"},
        RefusalCase{
            "corrupt", {"--devices", "2", "--corrupt", "2:3"}, "--corrupt needs --firmware"},
        RefusalCase{"mcu", {"--mcu", "atmega168pa"}, "--mcu needs --firmware"},
        RefusalCase{"line_fault_without_firmware",
                    {"--damage", "1:0x0200:515:0x00"},
                    "--damage needs --firmware"},
        RefusalCase{
            "lock_app_without_firmware", {"--lock-app", "1"}, "--lock-app needs --firmware"}),
    CaseName());

// Indexes and tags are the model's devices' too: one for each, and a model's tag in 10 bits.
INSTANTIATE_TEST_SUITE_P(
    DeviceNames, Refused,
    testing::Values(RefusalCase{"indexes_for_other_devices_of_the_model",
                                {"--devices", "2", "--indexes", "0,1,2"},
                                "--indexes names 3 devices, --devices 2"},
                    RefusalCase{"tags_for_other_devices",
                                {"--firmware", kBoot, "--devices", "3", "--tags", "1,2"},
                                "--tags names 2 devices, --devices 3"},
                    RefusalCase{"tag_past_the_models_ten_bits",
                                {"--devices", "1", "--tags", "1024"},
                                "a tag from 0 to 1023"},
                    RefusalCase{"tag_past_two_eeprom_bytes",
                                {"--firmware", kBoot, "--devices", "1", "--tags", "65536"},
                                "bad value for --tags"}),
    CaseName());

// What --firmware refuses before any MCU runs: the model's reply faults, and values that do not
// fit the line.
INSTANTIATE_TEST_SUITE_P(
    McuOptions, Refused,
    testing::Values(
        RefusalCase{"model_fault", {"--firmware", kBoot, "--nak", "1:2"}, "answer for themselves"},
        // An option of the protocol model is refused by what it is, whatever its value.
        RefusalCase{"model_option_at_its_default",
                    {"--firmware", kBoot, "--delay-ms", "2"},
                    "answer for themselves"},
        RefusalCase{"indexes_for_other_devices",
                    {"--firmware", kBoot, "--devices", "2", "--indexes", "0,1,2"},
                    "--indexes names 3 devices, --devices 2"},
        RefusalCase{"corrupt_names_a_missing_device",
                    {"--firmware", kBoot, "--devices", "3", "--corrupt", "4:0"},
                    "--corrupt names device 4 of 3"},
        RefusalCase{"index_past_a_byte",
                    {"--firmware", kBoot, "--devices", "1", "--indexes", "256"},
                    "bad value for --indexes"},
        RefusalCase{"line_fault_names_a_missing_mcu",
                    {"--firmware", kBoot, "--devices", "2", "--drop", "3:0x0200:5"},
                    "a line fault names MCU 3 of 2"},
        RefusalCase{"damage_past_the_message",
                    {"--firmware", kBoot, "--damage", "1:count:1:0x00"},
                    "bad value for --damage"},
        RefusalCase{"insert_without_bytes",
                    {"--firmware", kBoot, "--insert", "1:entry:"},
                    "bad value for --insert"},
        RefusalCase{"insert_after_without_its_time",
                    {"--firmware", kBoot, "--insert-after", "1:0x0200:0x00"},
                    "bad value for --insert-after"},
        RefusalCase{"insert_after_past_a_second",
                    {"--firmware", kBoot, "--insert-after", "1:0x0200:1001:0x00"},
                    "bad value for --insert-after"},
        RefusalCase{"lock_app_names_a_missing_mcu",
                    {"--firmware", kBoot, "--devices", "2", "--lock-app", "3"},
                    "--lock-app names MCU 3 of 2"},
        RefusalCase{"stuck_names_a_missing_mcu",
                    {"--firmware", kBoot, "--devices", "2", "--stuck", "3:0x0100:0"},
                    "--stuck names MCU 3 of 2"},
        RefusalCase{"stuck_above_the_pages",
                    {"--firmware", kBoot, "--stuck", "1:0x3a00:0"},
                    "bad value for --stuck"},
        RefusalCase{"stuck_bit_past_a_byte",
                    {"--firmware", kBoot, "--stuck", "1:0x0100:8"},
                    "bad value for --stuck"},
        RefusalCase{"rs485_pin_outside_the_ports",
                    {"--firmware", kBoot, "--rs485-txen", "E9"},
                    "bad value for --rs485-txen"},
        RefusalCase{
            "unknown_mcu", {"--firmware", kBoot, "--mcu", "atmega9999"}, "knows no MCU atmega9999"},
        RefusalCase{"unknown_mcu_in_a_list",
                    {"--firmware", kBoot, "--devices", "2", "--mcu", "atmega328p,atmega9999"},
                    "knows no MCU atmega9999"},
        RefusalCase{"mcus_for_other_devices",
                    {"--firmware", kBoot, "--devices", "3", "--mcu", "atmega168pa,atmega328p"},
                    "--mcu names 2 MCUs, --devices 3"},
        RefusalCase{"firmware_files_for_other_devices",
                    {"--firmware", kBoot + "," + kBoot, "--devices", "3"},
                    "--firmware names 2 files, --devices 3"}),
    CaseName());

}  // namespace
