# The firmware files shipped to users (the busflash-firmware package, the Windows zip), as the
# firmware build names them: each chip's bootloader and demo application, and the RS-485
# bootloader and the ATmega168PA's census build. busflash_shipped_firmware(VARIABLE [HEX]): their names into VARIABLE, the HEX
# files alone with HEX. Scripts (cmake -P) may include it too.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/chips.cmake)

function(busflash_shipped_firmware variable)
  set(names "")
  foreach(chip IN LISTS BUSFLASH_CHIPS)
    list(APPEND names busflash-boot-${chip}.hex busflash-boot-${chip}.elf demo-app-${chip}.hex)
  endforeach()
  # The RS-485 variant and the census build are built for the default chip only, the first with
  # its transmit enable on PD4.
  list(APPEND names busflash-boot-rs485.hex busflash-boot-rs485.elf busflash-boot-census.hex
       busflash-boot-census.elf)
  if(ARGV1 STREQUAL "HEX")
    list(FILTER names INCLUDE REGEX "\\.hex$")
  endif()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()
