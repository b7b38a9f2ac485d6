/*
 * Drives the Intel HEX loader from outside: a test writes literal file contents to a temporary
 * directory, calls loadIntelHex, then compares its status, its standard output, the image and the
 * counters with expected values. The results come back through firmwareImage() and hexFacts(),
 * which describe the latest load, so they have to be read before the next one. Where a test runs
 * over a table, a row holds the file's bytes and the expected figures, and a new row is a new
 * case. The rows fix the limits: the image ends at 0x3FFF, and bytes from 0x3A00 up count as
 * unsent. Only the hex digit test needs no file.
 */
#include "intel_hex.h"

#include <gtest/gtest.h>

#include "case_name.h"
#include "hex_record.h"
#include "temp_dir.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A run of consecutive bytes from one address; values[k] belongs at address + k.
struct Bytes {
  std::size_t address;
  std::vector<std::uint8_t> values;
};

struct LoaderCase {
  std::string name;
  std::string file;          // the HEX file's bytes, exactly
  std::string shown;         // what the loader writes to standard output
  std::vector<Bytes> image;  // the bytes that differ from 0xFF afterwards
};

using Image = std::array<std::uint8_t, kImageSize>;

// Builds a whole image from the few bytes a case names, so a byte the loader sets by mistake
// elsewhere shows up too. A later run overwrites an earlier one, and at() throws if a run reaches
// past the image.
Image expectedImage(const std::vector<Bytes>& set) {
  Image image;
  // A std::array declared without an initializer holds indeterminate bytes, so the fill has to
  // come before the runs are laid over it.
  image.fill(0xFF);
  for (const Bytes& bytes : set)
    for (std::size_t k = 0; k < bytes.values.size(); ++k)
      image.at(bytes.address + k) = bytes.values[k];
  return image;
}

// Empty when equal, else where the first difference lies; keeps failures readable.
std::string imageDifference(const Image& expected) {
  // A reference to the loader's own image, not a file's: it shows whatever the last loadIntelHex
  // call left there.
  const FirmwareImage& loaded = firmwareImage();
  for (std::size_t a = 0; a < kImageSize; ++a) {
    if (loaded.bytes[a] != expected[a]) {
      char text[80];
      // The message is 40 characters long with a four-digit address, well within the 80, and
      // snprintf would cut a longer one short.
      std::snprintf(text, sizeof text, "image byte 0x%04zx is 0x%02x, expected 0x%02x", a,
                    loaded.bytes[a], expected[a]);
      // The return converts the local array to a std::string, so nothing points into it after the
      // function ends.
      return text;
    }
  }
  return "";
}

// The offending line is echoed with its own line break and one more follows. A blank line is thus
// shown as the prefix and two line breaks, while "junk" without a break gets just one.
std::string report(const std::string& line) {
  return "Invalid line in hexfile: " + line + "\n";
}

// Pads a record line to exactly the 1,023 characters one read of the line buffer takes.
std::string firstPiece(const std::string& record) {
  // For ":0100000041BE" this adds 1,010 zeros to 13 characters. The record must not be longer than
  // 1,023 characters, as the unsigned subtraction would wrap around.
  return record + std::string(kHexLineBufferSize - 1 - record.size(), '0');
}

// A record with n data bytes needs 11 + 2n characters, and a line break counts among them. With n
// = 1 that is 13: ":0100000041B" and its break just reach it and load, while ":0100000041" and its
// break make 12 and are skipped silently. A line under 11 characters, or one without a leading
// colon, is reported instead. For segment bases, 0x03FF times 16 is 0x3FF0: two bytes at offset
// 0x0E end at 0x3FFF and load, but at offset 0x0F they would end at 0x4000, so neither is taken.
std::vector<LoaderCase> loaderCases() {
  // The line of 1,500 characters is read as 1,023 and then 477 with the line break, and each piece
  // is reported by itself.
  const std::string x1023(1023, 'x');
  const std::string x477(477, 'x');
  return {
      {"empty_file", "", "", {}},
      {"blank_line", "\n", report("\n"), {}},
      {"blank_line_between_records",
       ":0100000041BE\n\n:0100010042BC\n",
       report("\n"),
       {{0x0000, {0x41, 0x42}}}},
      {"ten_chars_with_colon", ":00000001\n", report(":00000001\n"), {}},
      {"no_colon", " :0100000041BE\n", report(" :0100000041BE\n"), {}},
      {"last_line_without_break_reported", "junk", report("junk"), {}},
      {"eof_record_changes_nothing", ":00000001FF\n", "", {}},
      // Only the type decides: an end-of-file record that carries data loads none of it.
      {"eof_record_with_data_changes_nothing", ":040000011122334451\n", "", {}},
      {"lines_after_eof_record_load", ":00000001FF\n:0100000041BE\n", "", {{0x0000, {0x41}}}},
      {"exact_length_without_break", ":0100000041BE", "", {{0x0000, {0x41}}}},
      {"exact_length_with_break", ":0100000041B\n", "", {{0x0000, {0x41}}}},
      {"no_checksum_skipped", ":0100000041\n", "", {}},
      {"no_checksum_no_break_skipped", ":0100000041", "", {}},
      {"count_longer_than_line_skipped", ":0400000041BE\n", "", {}},
      {"lower_case", ":02001000abcd76\n", "", {{0x0010, {0xAB, 0xCD}}}},
      {"mixed_case", ":02001000aBcD76\n", "", {{0x0010, {0xAB, 0xCD}}}},
      {"wrong_checksum_loads", ":0100000041FF\n", "", {{0x0000, {0x41}}}},
      {"non_hex_type_is_data", ":010000ZZ41BE\n", "", {{0x0000, {0x41}}}},
      {"non_hex_first_digit_reads_zero", ":01000000x5BE\n", "", {{0x0000, {0x05}}}},
      {"non_hex_count_reads_zero", ":0Z00000041BE\n", "", {}},
      // Fuse and lock bytes as avr-objcopy writes them, above the image past type-04 records.
      {"avr_objcopy_fuse_and_lock_bytes_passed_over",
       ":020100000C945D\n:02000004008179\n:03000000E2D9FF43\n:02000004008278\n"
       ":01000000FC03\n:02000004008179\n:01000000FF00\n:00000001FF\n",
       "",
       {{0x0100, {0x0C, 0x94}}}},
      {"extended_linear_base_zero_loads_as_before",
       ":020000040000FA\n:0100000041BE\n",
       "",
       {{0x0000, {0x41}}}},
      {"extended_linear_base_back_to_zero",
       ":020000040001F9\n:0100000041BE\n:020000040000FA\n:0100010042BC\n",
       "",
       {{0x0001, {0x42}}}},
      {"extended_segment_base_is_value_times_16",
       ":020000020100FB\n:0100000041BE\n",
       "",
       {{0x1000, {0x41}}}},
      {"extended_segment_above_the_image_passed_over", ":020000021000EC\n:0100000041BE\n", "", {}},
      {"segment_base_record_ending_at_last_address",
       ":0200000203FFFA\n:02000E00AABB8B\n",
       "",
       {{0x3FFE, {0xAA, 0xBB}}}},
      {"segment_base_record_one_past_the_end_skipped",
       ":0200000203FFFA\n:02000F00AABB8A\n",
       "",
       {}},
      {"segment_record_replaces_linear_base",
       ":020000040001F9\n:020000020100FB\n:0100000041BE\n",
       "",
       {{0x1000, {0x41}}}},
      // Its base is unknown: the data after it is skipped until the next address record.
      {"address_record_of_other_length_leaves_the_base_unknown",
       ":0100000210ED\n:0100000041BE\n:020000040000FA\n:0100010042BC\n",
       "",
       {{0x0001, {0x42}}}},
      {"address_record_cut_short_passed_over",
       ":020000040001\n:0100000041BE\n",
       "",
       {{0x0000, {0x41}}}},
      {"start_segment_address_ignored",
       ":0400000300001000E9\n:0100000041BE\n",
       "",
       {{0x0000, {0x41}}}},
      {"start_address_ignored", ":0400000500000100F6\n", "", {}},
      {"record_ending_at_last_address", ":023FFE00AABB5C\n", "", {{0x3FFE, {0xAA, 0xBB}}}},
      {"record_one_past_the_end_skipped_whole", ":023FFF00AABB5B\n", "", {}},
      {"record_past_the_image_skipped", ":0140000011AE\n", "", {}},
      {"empty_record_at_image_end", ":00400000C0\n", "", {}},
      {"empty_record", ":00001000F0\n", "", {}},
      {"later_record_wins",
       ":0401000001020304F1\n:02010200EEDD30\n",
       "",
       {{0x0100, {0x01, 0x02, 0xEE, 0xDD}}}},
      {"crlf_lines",
       ":0100000041BE\r\n\r\n:0300200012345641\r\n",
       report("\r\n"),
       {{0x0000, {0x41}}, {0x0020, {0x12, 0x34, 0x56}}}},
      {"crlf_short_line_reported", ":0000\r\n", report(":0000\r\n"), {}},
      {"cr_alone_ends_a_line",
       ":0100000041BE\r:0100010042BC\rjunk\r:00000001FF",
       report("junk\r"),
       {{0x0000, {0x41, 0x42}}}},
      {"cr_cr_lf_is_one_line_break",
       ":0100000041BE\r\r\n:0100010042BC\r\r\n",
       "",
       {{0x0000, {0x41, 0x42}}}},
      {"byte_order_mark_before_the_first_line_skipped",
       "\xEF\xBB\xBF:0100000041BE\n",
       "",
       {{0x0000, {0x41}}}},
      {"byte_order_mark_alone_is_no_line", "\xEF\xBB\xBF", "", {}},
      {"byte_order_mark_later_is_part_of_the_line",
       ":0100000041BE\n\xEF\xBB\xBF:0100010042BC\n",
       report("\xEF\xBB\xBF:0100010042BC\n"),
       {{0x0000, {0x41}}}},
      {"long_line_second_piece_is_a_record",
       firstPiece(":0100000041BE") + ":0100010042BC\n",
       "",
       {{0x0000, {0x41, 0x42}}}},
      {"long_line_second_piece_reported",
       firstPiece(":0100000041BE") + "tail\n",
       report("tail\n"),
       {{0x0000, {0x41}}}},
      {"line_of_1023_chars_with_break_is_one_piece",
       firstPiece(":0100000041BE").substr(0, kHexLineBufferSize - 2) + "\n",
       "",
       {{0x0000, {0x41}}}},
      {"line_break_after_1023_chars_is_a_piece",
       firstPiece(":0100000041BE") + "\n",
       report("\n"),
       {{0x0000, {0x41}}}},
      {"long_non_record_line_in_pieces",
       std::string(1500, 'x') + "\n",
       report(x1023) + report(x477 + "\n"),
       {}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LoaderCase. It makes a failure show the case's name instead of a dump of the object's bytes.
void PrintTo(const LoaderCase& c, std::ostream* out) {
  *out << c.name;
}

class LoadIntelHex : public testing::TestWithParam<LoaderCase> {};

TEST_P(LoadIntelHex, FillsTheImageAndReportsInvalidLines) {
  const LoaderCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("image.hex", c.file);

  // Capturing starts after the file is written, so only what the loader prints is compared.
  testing::internal::CaptureStdout();
  const int status = loadIntelHex(path.c_str());
  // Fetching the text also ends the capture, which lets the failure messages of the checks reach
  // the real standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
  // The same status is expected of every row, the empty file and the junk lines included: an
  // invalid line is reported but does not fail the load.
  EXPECT_EQ(status, kHexLoaded);
  EXPECT_EQ(imageDifference(expectedImage(c.image)), "");
}

// GoogleTest requires the generated names to be unique and made of letters, digits and
// underscores, which is why the rows are named like identifiers.
INSTANTIATE_TEST_SUITE_P(Files, LoadIntelHex, testing::ValuesIn(loaderCases()), CaseName());

TEST(LoadIntelHexFailure, MissingFileIsUnreadableAndLeavesTheImageErased) {
  TempDir dir;
  const std::string loaded = dir.write("loaded.hex", ":0100000041BE\n");
  // Puts 0x41 at address 0 first. Without it the image could be erased merely because nothing had
  // been loaded yet, and the last check would prove nothing.
  ASSERT_EQ(loadIntelHex(loaded.c_str()), kHexLoaded);

  testing::internal::CaptureStdout();
  // The temporary path lives until the end of the full expression, so the pointer from c_str()
  // stays valid during the call.
  EXPECT_EQ(loadIntelHex((dir.path() / "missing.hex").c_str()), kHexUnreadable);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // An empty list of runs stands for an image of 0xFF throughout.
  EXPECT_EQ(imageDifference(expectedImage({})), "");
}

// A directory opens on Linux but fails on the first read; that is no empty HEX file.
TEST(LoadIntelHexFailure, ReadErrorIsUnreadableAndLeavesTheImageErased) {
  TempDir dir;
  const std::string loaded = dir.write("loaded.hex", ":0100000041BE\n");
  ASSERT_EQ(loadIntelHex(loaded.c_str()), kHexLoaded);

  testing::internal::CaptureStdout();
  // Passes the directory itself as the file; the image loaded just before has to be gone although
  // no record was read.
  EXPECT_EQ(loadIntelHex(dir.path().c_str()), kHexUnreadable);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(imageDifference(expectedImage({})), "");
}

TEST(LoadIntelHexRepeated, StartsFromAnErasedImage) {
  TempDir dir;
  const std::string first = dir.write("first.hex", ":0100000041BE\n");
  const std::string second = dir.write("second.hex", ":0100010042BC\n");
  ASSERT_EQ(loadIntelHex(first.c_str()), kHexLoaded);
  ASSERT_EQ(loadIntelHex(second.c_str()), kHexLoaded);
  // The second file writes only 0x0001, so a 0x41 left at 0x0000 by the first would be the
  // difference found.
  EXPECT_EQ(imageDifference(expectedImage({{0x0001, {0x42}}})), "");
}

// Uses the sentBytes counter, since the image cannot answer the question: a data byte of 0xFF
// leaves it looking erased, yet counts as data.
TEST(LoadIntelHexData, TellsWhetherAnyDataByteWasTaken) {
  struct DataCase {
    const char* name;
    std::string file;
    bool hasData;
  };
  // The binary row gives its length of 10 because a string built from the bare literal would stop
  // at the first NUL. Its E is written \x45, as a plain E after \x7f would be read as one more hex
  // digit.
  const DataCase cases[] = {
      {"empty file", "", false},
      {"end record only", ":00000001FF\n", false},
      {"empty data record", ":00001000F0\n", false},
      {"binary file", std::string("\x7f\x45LF\x02\x01\x01\0\0\0", 10), false},
      {"data above the image only", ":02000004008179\n:03000000E2D9FF43\n", false},
      {"erased bytes are data too", ":01000000FF00\n", true},
      {"one data byte", ":0100000041BE\n", true},
  };
  TempDir dir;
  for (const DataCase& c : cases) {
    const std::string path = dir.write("image.hex", c.file);
    testing::internal::CaptureStdout();
    ASSERT_EQ(loadIntelHex(path.c_str()), kHexLoaded) << c.name;
    // Ends the capture and drops the text; the binary row may print invalid lines, which do not
    // matter here.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(hexFacts().sentBytes > 0, c.hasData) << c.name;
  }
  // The last row left sentBytes at 1, so this also shows that a failed load resets the counter.
  // The || evaluates the load first and the counter afterwards, and the whole is false only if the
  // load failed and nothing is counted.
  EXPECT_FALSE(loadIntelHex(dir.path().c_str()) == kHexLoaded || hexFacts().sentBytes > 0);
}

// The figures behind the notes, where they are easy to get wrong: a record across the pages'
// end, line numbers across long lines and CR line ends, segment bases, what counts after the
// end-of-file record.
TEST(LoadIntelHexFacts, CountBytesByRegionAndRecordsByLine) {
  // A span lists the byte count, the lowest and highest address, both inclusive, and the line of
  // the first such record. A HexLines value lists a count and the first line; empty braces mean
  // that nothing was counted.
  struct FactsCase {
    const char* name;
    std::string file;
    std::uint32_t sent;
    HexSpan pagesEnd;
    HexSpan beyond;
    HexLines badChecksum;
    HexLines afterEnd;
  };
  const FactsCase cases[] = {
      {"record across the pages' end",
       ":1039F8000102030405060708090A0B0C0D0E0F1037\n:00000001FF\n",
       8,
       {8, 0x3A00, 0x3A07, 1},
       {},
       {},
       {}},
      {"record across the image's end is skipped whole, its bytes counted where they lie",
       ":103FF8000102030405060708090A0B0C0D0E0F1031\n",
       0,
       {8, 0x3FF8, 0x3FFF, 1},
       {8, 0x4000, 0x4007, 1},
       {},
       {}},
      {"a long line is one line however many pieces",
       firstPiece(":0100000041BE") + ":0100010042BC\n:0100020043FF\n",
       3,
       {},
       {},
       {1, 2},
       {}},
      {"CR line ends count lines",
       ":0100000041BE\r:0100010042BC\r:0100020043FF\r",
       3,
       {},
       {},
       {1, 3},
       {}},
      {"segment base above the image",
       ":020000020400F8\n:0100100041AE\n",
       0,
       {},
       {1, 0x4010, 0x4010, 2},
       {},
       {}},
      {"after the end-of-file record: address and data records, not empty ones",
       ":00000001FF\n:00001000F0\n:020000040000FA\n:0100000041BE\n:00000001FF\n",
       1,
       {},
       {},
       {},
       {2, 3}},
  };
  TempDir dir;
  for (const FactsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("image.hex", c.file);
    testing::internal::CaptureStdout();
    ASSERT_EQ(loadIntelHex(path.c_str()), kHexLoaded);
    // Wrong checksums, unsent bytes and records after the end are only counted; the loader prints
    // nothing about them.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const HexFacts& f = hexFacts();
    EXPECT_EQ(f.sentBytes, c.sent);
    // Compares all four figures as one result, so a failure names the case through the trace but
    // not the figure that differs.
    const auto same = [](const HexSpan& a, const HexSpan& b) {
      return a.bytes == b.bytes && a.low == b.low && a.high == b.high && a.firstLine == b.firstLine;
    };
    // HexRegion is a scoped enumeration, so it needs the cast to serve as an array index.
    EXPECT_TRUE(same(f.unsent[static_cast<int>(HexRegion::kPagesEnd)], c.pagesEnd));
    EXPECT_TRUE(same(f.unsent[static_cast<int>(HexRegion::kBeyondImage)], c.beyond));
    EXPECT_EQ(f.badChecksum.count, c.badChecksum.count);
    EXPECT_EQ(f.badChecksum.firstLine, c.badChecksum.firstLine);
    EXPECT_EQ(f.afterEnd.count, c.afterEnd.count);
    EXPECT_EQ(f.afterEnd.firstLine, c.afterEnd.firstLine);
  }
}

// Each kind of line or record not taken as written, counted once a line (or record) with the
// line of the first; bytes written again counted once an address, and only where the data differs.
TEST(LoadIntelHexFacts, CountEachKindNotTakenAsWritten) {
  using Lines = HexLines HexFacts::*;
  // Pairs a counter's name with a pointer to the member, so one loop can check all the counters
  // listed.
  struct Kind {
    const char* name;
    Lines lines;
  };
  // Every case is checked against this whole list, which also catches a line counted under a
  // second kind by mistake. A counter used in a row but absent here would not be compared at all.
  const Kind kinds[] = {{"not records", &HexFacts::notRecords},
                        {"NUL bytes", &HexFacts::nulBytes},
                        {"long lines", &HexFacts::longLines},
                        {"unknown types", &HexFacts::unknownTypes},
                        {"end records with data", &HexFacts::endWithData},
                        {"length mismatches", &HexFacts::lengthMismatch}};
  struct KindsCase {
    const char* name;
    std::string file;
    std::vector<std::pair<Lines, HexLines>> lines;  // every other kind: none
    HexSpan rewritten;
    std::uint32_t sent;
  };
  // Gives hexRecord a default type of 0, a data record. The text ends in a line break, so
  // substr(0, 13) strips it from a one-byte record, and substr(1) drops the colon.
  const auto rec = [](unsigned offset, const std::vector<unsigned>& data, unsigned type = 0) {
    return hexRecord(offset, data, type);
  };
  const std::string end = ":00000001FF\n";
  const KindsCase cases[] = {
      {"blank lines and white space hold nothing to lose",
       rec(0, {0x41}) + "\n" + "  \t\n" + "\r\n" + end,
       {},
       {},
       1},
      {"a space, a tab, a semicolon or a second byte order mark before a record",
       std::string(" ") + rec(0, {1}) + "\t" + rec(1, {2}) + ";" + rec(2, {3}).substr(1) +
           "\xEF\xBB\xBF" + rec(3, {4}) + end,
       {{&HexFacts::notRecords, {4, 1}}},
       {},
       0},
      {"a NUL after a record, inside one and before one",
       rec(0, {0x41}).substr(0, 13) + std::string(1, '\0') + "x\n" + ":01000100" +
           std::string(1, '\0') + "42BC\n" + std::string(1, '\0') + rec(2, {0x43}) + end,
       {{&HexFacts::nulBytes, {3, 1}}, {&HexFacts::notRecords, {1, 2}}},
       {},
       1},
      {"a line in three pieces is one long line, its second piece one line not a record",
       firstPiece(rec(0, {0x41}).substr(0, 13)) + std::string(1023, 'x') + rec(1, {0x42}) + end,
       {{&HexFacts::longLines, {1, 1}},
        {&HexFacts::notRecords, {1, 1}},
        {&HexFacts::lengthMismatch, {1, 1}}},
       {},
       2},
      {"records of unknown types with data, not without, nor start addresses",
       rec(0, {1}, 0x06) + rec(0, {}, 0x06) + rec(0, {1, 2}, 0xFF) +
           ":0400000300001000E9\n:0400000500000100F6\n" + end,
       {{&HexFacts::unknownTypes, {2, 1}}},
       {},
       0},
      {"an end-of-file record with data",
       rec(0, {0x41}) + ":040000011122334451\n",
       {{&HexFacts::endWithData, {1, 2}}},
       {},
       1},
      // 0x0001 and 0x0003 differ, 0x0003 twice; 0x0000 and 0x0002 come again the same.
      {"bytes written again with other data, and with the same",
       rec(0, {0x41, 0x42, 0x43, 0x44}) + rec(1, {0xAA, 0x43}) + rec(0, {0x41}) + rec(3, {0x55}) +
           rec(3, {0x66}) + end,
       {},
       {2, 0x0001, 0x0003, 2},
       4},
      {"written again across the pages' end",
       rec(0x39F8, std::vector<unsigned>(16, 1)) + rec(0x39F8, std::vector<unsigned>(16, 2)) + end,
       {},
       {16, 0x39F8, 0x3A07, 2},
       8},
      {"written again above the image, in the EEPROM section",
       ":02000004008179\n" + rec(0, {1, 2, 3}) + rec(1, {2, 9}) + end,
       {},
       {1, 0x810002, 0x810002, 3},
       0},
  };
  TempDir dir;
  for (const KindsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("image.hex", c.file);
    testing::internal::CaptureStdout();
    ASSERT_EQ(loadIntelHex(path.c_str()), kHexLoaded);
    testing::internal::GetCapturedStdout();
    const HexFacts& f = hexFacts();
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(kind.name);
      // Keeps its default figures unless the row lists this kind; member pointers compare equal
      // only when they name the same counter.
      HexLines expected;
      for (const auto& [lines, figures] : c.lines)
        expected = lines == kind.lines ? figures : expected;
      // The outer parentheses are needed because .* binds less tightly than the member access that
      // follows it.
      EXPECT_EQ((f.*kind.lines).count, expected.count);
      EXPECT_EQ((f.*kind.lines).firstLine, expected.firstLine);
    }
    EXPECT_EQ(f.rewritten.bytes, c.rewritten.bytes);
    EXPECT_EQ(f.rewritten.low, c.rewritten.low);
    EXPECT_EQ(f.rewritten.high, c.rewritten.high);
    EXPECT_EQ(f.rewritten.firstLine, c.rewritten.firstLine);
    EXPECT_EQ(f.sentBytes, c.sent);
  }
}

// Bytes written twice count once, in every region: the data is counted by address, and so
// exactly while the loader keeps the pages the file writes (the image's always, 1,024 more),
// and past that no region holds more bytes than it spans.
TEST(LoadIntelHexFacts, CountEveryAddressOnce) {
  // The end is exclusive. Both first and end have to be multiples of 32, the size of the records
  // built below.
  struct Twice {
    const char* name;
    std::uint64_t first;  // the data written twice, with the same bytes: first to end
    std::uint64_t end;
    HexRegion region;
  };
  // The image row straddles 0x3A00 and so has sent and unsent bytes; the other rows lie wholly
  // above it and send none.
  const Twice cases[] = {
      {"the image", 0x0000, 0x4000, HexRegion::kPagesEnd},
      {"a 128 KiB flash", 0x4000, 0x20000, HexRegion::kBeyondImage},
      {"more pages than the loader keeps", 0x10000, 0x60000, HexRegion::kBeyondImage},
      {"EEPROM", 0x810000, 0x811000, HexRegion::kEeprom}};
  TempDir dir;
  for (const Twice& c : cases) {
    SCOPED_TRACE(c.name);
    std::string once;
    for (std::uint64_t at = c.first; at < c.end; at += 32) {
      // A data record has only a 16-bit offset, so each 64 KiB needs its own base. The record at
      // the very start matters for the second copy: in the 128 KiB row the first copy ends with
      // base 0x10000, and the second has to go back to 0.
      if (at == c.first || at % 0x10000 == 0) {
        const unsigned segment = static_cast<unsigned>(at >> 16);
        // The upper half of the address goes high byte first: for 0x810000 the two bytes are 0x00
        // and 0x81.
        once += hexRecord(0, std::vector<unsigned>{segment >> 8, segment & 0xFF}, 4);
      }
      std::vector<unsigned> bytes;
      // The value depends on the address alone, so neighbouring bytes differ while the second copy
      // repeats the first exactly.
      for (unsigned k = 0; k < 32; ++k)
        bytes.push_back(static_cast<unsigned>(at + k) * 13);
      once += hexRecord(static_cast<unsigned>(at & 0xFFFF), bytes);
    }
    // Writes all the data twice in one file, since a second load would start its counts afresh.
    const std::string path = dir.write("image.hex", once + once + ":00000001FF\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(loadIntelHex(path.c_str()), kHexLoaded);
    testing::internal::GetCapturedStdout();
    const HexSpan& span = hexFacts().unsent[static_cast<int>(c.region)];
    // Bytes below 0x3A00 are sent, so the unsent span starts there for the image row and at the
    // row's first address otherwise.
    const std::uint64_t low = c.first > 0x3A00 ? c.first : 0x3A00;
    EXPECT_EQ(span.low, low);
    EXPECT_EQ(span.high, c.end - 1);
    // For the image row this is 0x4000 - 0x3A00, or 1,536 bytes; counting both copies would give
    // 3,072.
    EXPECT_EQ(span.bytes, c.end - low);
    EXPECT_EQ(hexFacts().sentBytes, c.first < 0x3A00 ? 0x3A00 - c.first : 0);
    // Only differing data counts as rewritten, and the two copies are the same.
    EXPECT_EQ(hexFacts().rewritten.bytes, 0u);
  }
}

// What a file without records is, by its first bytes; a file with records is text, however it
// begins.
TEST(LoadIntelHexFacts, TellAnElfOrBinaryFileByItsFirstBytes) {
  struct KindCase {
    const char* name;
    std::string file;
    HexFileKind kind;
  };
  // The literal is split after \x7F because the E of ELF would otherwise be read as part of the
  // escape, and the explicit lengths keep the NUL bytes. One DEL makes a file binary, while tab,
  // form feed, vertical tab and 0x1A still pass as text.
  const KindCase cases[] = {
      {"ELF",
       std::string("\x7F"
                   "ELF\x01\x01\x01\0\0\0\0",
                   11),
       HexFileKind::kElf},
      {"the reset vector of a raw image", std::string("\x0C\x94\x34\0", 4), HexFileKind::kBinary},
      {"DEL", "abc\x7F\n", HexFileKind::kBinary},
      {"text of another kind", "S00600004844521B\n\f\v\x1A\t\r\n", HexFileKind::kText},
      {"empty", "", HexFileKind::kText},
      {"ELF magic before a record",
       "\x7F"
       "ELF\n:0100000041BE\n",
       HexFileKind::kText},
  };
  TempDir dir;
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("image.hex", c.file);
    testing::internal::CaptureStdout();
    ASSERT_EQ(loadIntelHex(path.c_str()), kHexLoaded);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(hexFacts().kind, c.kind);
  }
}

TEST(DecodeHexPair, ReadsBothCasesAndTakesOtherCharactersAsZero) {
  struct Pair {
    const char* chars;
    std::uint8_t value;
  };
  // Each character is judged alone: "x5" gives 0x05 and "5x" gives 0x50. The last rows use the
  // ASCII neighbours of the valid ranges, such as / and : around the digits or @ and G around A to
  // F, to catch a range check that is off by one.
  const Pair pairs[] = {{"00", 0x00}, {"09", 0x09}, {"FF", 0xFF}, {"ff", 0xFF},
                        {"aF", 0xAF}, {"A0", 0xA0}, {"x5", 0x05}, {"5x", 0x50},
                        {"GG", 0x00}, {"g:", 0x00}, {"/@", 0x00}, {"`G", 0x00}};
  for (const Pair& pair : pairs)
    EXPECT_EQ(decodeHexPair(pair.chars), pair.value) << pair.chars;
}

}  // namespace
