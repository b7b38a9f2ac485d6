// The simulator's chip table and the firmware's chip headers describe the same chips: where they
// share a fact, they agree. (The boot fuses of each header meet the table in every MCU scenario,
// which refuses firmware whose fuses start the chip elsewhere than its code.)

#include <gtest/gtest.h>

#include <string>

#include "mcu_chips.h"

namespace {

struct HeaderFacts {
  std::string name;
  unsigned long flashSize;
  unsigned long bootStart;
  unsigned long bootSize;
  unsigned long spmPageSize;
};

HeaderFacts readHeader(const char* name, unsigned long flashSize, unsigned long bootStart,
                       unsigned long bootSize, unsigned long spmPageSize) {
  return HeaderFacts{name, flashSize, bootStart, bootSize, spmPageSize};
}

// Every header defines the same names: each is read in turn, and forgotten before the next.
// clang-format off
#include "chips/atmega168pa.h"
const HeaderFacts kAtmega168pa =
    readHeader("atmega168pa", CHIP_FLASH_SIZE, CHIP_BOOT_START, CHIP_BOOT_SIZE, CHIP_SPM_PAGE_SIZE);
#include "forget_chip_header.h"
#include "chips/atmega328p.h"
const HeaderFacts kAtmega328p =
    readHeader("atmega328p", CHIP_FLASH_SIZE, CHIP_BOOT_START, CHIP_BOOT_SIZE, CHIP_SPM_PAGE_SIZE);
#include "forget_chip_header.h"
#include "chips/atmega644p.h"
const HeaderFacts kAtmega644p =
    readHeader("atmega644p", CHIP_FLASH_SIZE, CHIP_BOOT_START, CHIP_BOOT_SIZE, CHIP_SPM_PAGE_SIZE);
#include "forget_chip_header.h"
#include "chips/atmega1284p.h"
const HeaderFacts kAtmega1284p =
    readHeader("atmega1284p", CHIP_FLASH_SIZE, CHIP_BOOT_START, CHIP_BOOT_SIZE, CHIP_SPM_PAGE_SIZE);
// clang-format on

class ChipTable : public testing::TestWithParam<HeaderFacts> {};

TEST_P(ChipTable, AgreesWithTheFirmwaresChipHeader) {
  const HeaderFacts& header = GetParam();
  const McuChip* chip = findMcuChip(header.name);
  ASSERT_NE(chip, nullptr) << header.name;
  EXPECT_EQ(chip->flashSize, header.flashSize);
  EXPECT_EQ(chip->bootStart, header.bootStart);
  EXPECT_EQ(chip->spmPageSize, header.spmPageSize);
  EXPECT_EQ(chip->flashSize - chip->bootStart, header.bootSize);
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipTable,
                         testing::Values(kAtmega168pa, kAtmega328p, kAtmega644p, kAtmega1284p),
                         [](const testing::TestParamInfo<HeaderFacts>& param) {
                           return param.param.name;
                         });

}  // namespace
